#pragma once
// The plan of a segmented download: which tracks are kept (one variant of at most 720 lines and
// every audio and subtitle rendition of its groups), the entry name of every stored file, the
// rewritten playlists, the order of the fetches and the expected size. Planning writes nothing.
//
// Entry names: "master.m3u8"; per track "{prefix}/index.m3u8" and "{prefix}/{local name}", with
// the prefixes "v" (the variant), "a0", "a1"… (audio) and "s0", "s1"… (subtitles), and the local
// names "init.{ext}", "k{j}.key" and the segment number padded to five digits with its extension.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "m3u8/playlist.hpp"
#include "vault/hls_http.hpp"

namespace vault {

enum class FileKind { init, key, segment };

// One file to download.
struct Fetch {
    std::string name;  // entry name
    std::string url;   // absolute http(s) address
    FileKind kind = FileKind::segment;
    std::optional<m3u8::ByteRange> range;  // only these bytes of the address are the file
};

struct HlsPlan {
    std::vector<std::pair<std::string, std::string>> texts;  // (entry name, playlist) in storing order
    std::vector<Fetch> fetches;                              // in download order
    std::uint64_t estimate = 0;                              // bytes; 0 without a basis
};

inline constexpr std::uint32_t max_download_height = 720;
// The master stored for a media playlist given directly.
inline constexpr std::string_view fixed_master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv/index.m3u8\n";

// "an init segment has an unusable address", "a key has …", "a segment has …".
std::string_view unusable_address(FileKind kind);

// The extension of the last path segment of an address, lower case, when it is 0 to 4 ASCII
// letters and digits; "ts" otherwise (also without a dot).
std::string extension_of(std::string_view url);

struct TrackPlan {
    std::string playlist;  // rewritten: every address is a local name
    std::vector<Fetch> fetches;  // init section, keys, segments
};
// The files of one track whose media playlist `text` was served from `url`. Fails with the
// unusable-address text of the first address that does not resolve to an http(s) URL.
core::Result<TrackPlan> plan_track(std::string_view url, std::string_view text, std::string_view prefix);

// All fetches ordered by their relative position within their own list (stable), so that every
// track advances at the same pace.
std::vector<Fetch> interleave(std::vector<std::vector<Fetch>> lists);

// Bytes expected for `seconds` of the variant with `audio_tracks` audio renditions: each audio
// rendition after the first adds 128 kb/s to the variant's (average) rate.
std::uint64_t estimate_size(double seconds, const m3u8::Variant& variant, std::size_t audio_tracks);

// The text of a playlist: the body decoded by the charset its Content-Type names (UTF-8 by
// default; what does not decode is replaced). `unusable` is the failure when the address cannot
// be requested at all. A stop or a hold interrupts it within a tick.
boost::asio::awaitable<Step<std::string>> get_text(std::string url, std::optional<std::string> user_agent,
                                                   std::string unusable, const std::atomic<bool>& stop);

// The plan for the playlist `text` served from `final_url`; the playlists it names are fetched
// one after another with the download task's client.
boost::asio::awaitable<Step<HlsPlan>> plan_hls(std::string text, std::string final_url,
                                               std::optional<std::string> user_agent, const std::atomic<bool>& stop);

// Decodes a body: ISO-8859-1 and windows-1252 by byte, everything else as UTF-8 with U+FFFD for
// what does not decode.
std::string decode_text(std::string bytes, std::optional<std::string_view> content_type);

}  // namespace vault
