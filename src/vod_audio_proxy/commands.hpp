#pragma once
// Commands of this module as the dispatcher calls them. The names and signatures are fixed by the
// command table in src/lib/dispatch.cpp; everything else in the module is the module's own.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"

namespace vod_audio_proxy {
struct VodAudioProxyState;
std::shared_ptr<VodAudioProxyState> make_state();

struct RemuxRequest {
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> authorization;
    std::uint32_t audio_stream_index = 0;
    double start_seconds = 0;
    bool transcode_audio = false;
    std::optional<std::string> ffmpeg_path;
};

boost::asio::awaitable<core::CmdResult> vod_audio_remux_available(VodAudioProxyState& state, std::optional<std::string> ffmpeg_path);
boost::asio::awaitable<core::CmdResult> register_vod_audio_remux(VodAudioProxyState& state, RemuxRequest request);
boost::asio::awaitable<core::CmdResult> unregister_vod_audio_remux(VodAudioProxyState& state, std::string session_id);
// Ends every remux session at exit, as audio_proxy::shutdown does.
void shutdown(VodAudioProxyState& state);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> vod_audio_remux_available(const core::Args& args, VodAudioProxyState& state);
boost::asio::awaitable<core::CmdResult> register_vod_audio_remux(const core::Args& args, VodAudioProxyState& state);
boost::asio::awaitable<core::CmdResult> unregister_vod_audio_remux(const core::Args& args, VodAudioProxyState& state);
}  // namespace command
}  // namespace vod_audio_proxy
