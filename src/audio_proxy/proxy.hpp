#pragma once
// The live proxy's loopback server and registration helpers.

#include <string>
#include <vector>

#include "audio_proxy/state.hpp"
#include "core/loopback_server.hpp"

namespace audio_proxy {

inline constexpr std::size_t kClientQueueChunks = 256;

// The converter's fixed arguments: stdin in, video copied, audio to stereo AAC, MPEG-TS out.
std::vector<std::string> build_ffmpeg_args();

// Starts the live server with GET and OPTIONS on "/live/{session_id}" for the shared active slot.
core::Result<core::loopback::Started> start_server(std::shared_ptr<ActiveSlot> active);

void activate_session(AudioProxyState& state, SessionPtr session);

}  // namespace audio_proxy
