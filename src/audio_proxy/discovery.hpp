#pragma once
// Finding the converter for the live proxy: the custom path, then the shipped copy, then "ffmpeg"
// from PATH; the first that answers "-version" wins (converter/resolve.hpp). Successful resolutions
// are cached per custom path.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_proxy/state.hpp"
#include "core/result.hpp"

namespace audio_proxy {

std::vector<Candidate> ffmpeg_candidates();

// The version line, or the command error text; waits on the runtime, holding no thread.
boost::asio::awaitable<core::Result<std::string>> probe_ffmpeg(std::string path, std::chrono::milliseconds limit);

using Resolution = std::pair<std::optional<ResolvedFfmpeg>, std::optional<std::string>>;
boost::asio::awaitable<Resolution> resolve_with_cache(AudioProxyState& state, std::optional<std::string> custom_path,
                                                      bool force);

}  // namespace audio_proxy
