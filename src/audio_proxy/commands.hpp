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

namespace audio_proxy {
struct AudioProxyState;
std::shared_ptr<AudioProxyState> make_state();
boost::asio::awaitable<core::CmdResult> audio_transcode_available(AudioProxyState& state, std::optional<std::string> custom_path,
                                                   std::optional<bool> force);
boost::asio::awaitable<core::CmdResult> register_audio_transcode(AudioProxyState& state, std::string url,
                                                  std::optional<std::string> user_agent,
                                                  std::optional<std::string> authorization,
                                                  std::optional<std::string> ffmpeg_path);
boost::asio::awaitable<core::CmdResult> unregister_audio_transcode(AudioProxyState& state, std::string session_id);
// Ends every session at exit: kills converters whose lock is free, aborts tasks, waits for nothing.
void shutdown(AudioProxyState& state);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> audio_transcode_available(const core::Args& args, AudioProxyState& state);
boost::asio::awaitable<core::CmdResult> register_audio_transcode(const core::Args& args, AudioProxyState& state);
boost::asio::awaitable<core::CmdResult> unregister_audio_transcode(const core::Args& args, AudioProxyState& state);
}  // namespace command
}  // namespace audio_proxy
