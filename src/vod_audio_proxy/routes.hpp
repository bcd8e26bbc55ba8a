#pragma once
// The remux server: "/forward/{token}/stream" (GET and HEAD), where the converter reads the
// upstream with the session's credentials and its own byte ranges, and "/live/{session_id}" (GET,
// OPTIONS), where the player reads the converter's MPEG-TS.
//
// Forward: only the incoming Range (when printable) goes upstream, with the session's User-Agent and
// Authorization; no other header of the converter's request (its own User-Agent, Icy-MetaData...).
// The answer carries the upstream status and, of its headers, only Content-Type, Content-Length,
// Content-Range and Accept-Ranges. The upstream body is streamed with back-pressure; when the
// converter goes away the upstream transfer is cancelled at once. A HEAD goes upstream as a HEAD.

#include "core/loopback_server.hpp"
#include "vod_audio_proxy/state.hpp"

namespace vod_audio_proxy {

inline constexpr const char* kLogTarget = "plim_tv::vod_audio_proxy";

// Binds 127.0.0.1:0 with the remux routes over the state's active slot and session map, and a
// fresh upstream client (no decompression, at most 10 redirects).
core::Result<core::loopback::Started> start_server(std::shared_ptr<ActiveSlot> active, std::shared_ptr<SessionMap> sessions);

}  // namespace vod_audio_proxy
