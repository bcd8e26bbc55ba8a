#pragma once
// Finding the converter for the remux proxy: the custom path, then the shipped copy, "ffmpeg" in
// each PATH directory, and the bare "ffmpeg"; the first whose listings show the Matroska and MOV
// demuxers and the H.264 and HEVC decoders wins (converter/resolve.hpp). Every outcome is cached per normalised custom
// path, also the outcome that nothing qualified; nothing refreshes it but another custom path.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "vod_audio_proxy/state.hpp"

namespace vod_audio_proxy {

// Probes without looking at the cache. `custom` is already normalised.
boost::asio::awaitable<Probed> resolve_and_probe_ffmpeg(VodAudioProxyState& state, std::optional<std::string> custom);

// The cached outcome for this custom path, else a resolution that is then cached.
boost::asio::awaitable<Probed> ensure_probed(VodAudioProxyState& state, std::optional<std::string> custom_path);

}  // namespace vod_audio_proxy
