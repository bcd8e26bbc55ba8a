#pragma once
// Finding and probing the media converter (an ffmpeg command-line program), shared by the proxies.
//
// Paths built from the file system are turned into text with invalid UTF-8 replaced by U+FFFD; a
// path without "/" is looked up in PATH when it is started. Converters are always run by argument
// vector, never through a shell.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core::converter {

// The file name of the converter shipped next to the executable.
inline constexpr std::string_view kBundledName = "kelvane-ffmpeg";

// An absent value stays absent; white space (Unicode) is trimmed; an empty result is absent.
std::optional<std::string> normalize_custom_path(const std::optional<std::string>& path);

// The shipped copy's path next to the running executable; nothing when that is unknown.
std::optional<std::string> bundled_path();

// Whether a version line is ffmpeg's banner: "ffmpeg version " at its start, ASCII case ignored.
bool is_ffmpeg_banner(std::string_view line);

// Runs `path -version` (stdin from the null device, stdout and stderr piped), polling every `poll`
// for its exit; the first line of stdout, trimmed, is the version line. Errors are command error
// strings: NOT_FOUND / PERMISSION / OTHER for a failed start, "TIMEOUT:{path} did not exit within
// {limit}ms" (the child is killed and reaped), "OTHER:ffmpeg -version produced no output", and
// "OTHER:not ffmpeg: -version answered \"{line}\"" when the line is not ffmpeg's banner (another
// program that happens to print something is not a converter).
// Blocks the calling thread: run it on the blocking pool.
Result<std::string> probe_version_blocking(const std::string& path,
                                           std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                                           std::chrono::milliseconds poll = std::chrono::milliseconds(25));

// "ffmpeg" in each PATH entry, in order, kept when it names a regular file (links followed).
std::vector<std::string> path_candidates(std::optional<std::string_view> path_env);
// The shipped copy, the PATH candidates, then the bare "ffmpeg"; byte-identical duplicates dropped.
std::vector<std::string> remux_candidates();

// `path -hide_banner <option>`'s standard output (lossy UTF-8), bounded by `limit` (then killed).
boost::asio::awaitable<Result<std::string>> probe_listing(std::string path, std::string option,
                                                          std::chrono::milliseconds limit = std::chrono::milliseconds(10'000));
// The demuxer listing mentions "matroska" and "mov" (any case, anywhere).
bool demuxers_support_matroska_and_mov(std::string_view listing);
// The decoder listing has lines whose second column is exactly "h264" and "hevc" (ASCII case ignored).
bool decoders_support_video_timestamp_inference(std::string_view listing);
// The path again when the converter passes both listings, else nothing.
boost::asio::awaitable<std::optional<std::string>> probe_remux_candidate(std::string path);

}  // namespace core::converter
