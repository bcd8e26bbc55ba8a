#pragma once
// HLS playlists (M3U8 text): telling master from media playlists, reading both, choosing the one
// quality a download keeps, resolving addresses, and rewriting both levels so that every address
// names a file stored beside the playlist. Pure text processing: no I/O, no state, nothing fails;
// text that is not a playlist gives empty results.
//
// Lines: split at each line feed, a carriage return before it removed, a last line without a line
// feed counted. "Trimmed" means without leading and trailing ASCII white space.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace m3u8 {

// Attribute name (trimmed, ASCII upper case) → value (trimmed, quotes removed, case kept).
using Attributes = std::map<std::string, std::string>;

// A sub-range of a resource: `length` bytes from `offset`.
struct ByteRange {
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    bool operator==(const ByteRange&) const = default;
};

struct Segment {
    std::string uri;                 // as written
    std::optional<ByteRange> range;  // from the EXT-X-BYTERANGE tag before it
    bool operator==(const Segment&) const = default;
};

struct InitSection {
    std::string uri;                 // as written, possibly empty
    std::optional<ByteRange> range;  // from its BYTERANGE attribute
    bool operator==(const InitSection&) const = default;
};

struct MediaPlaylist {
    std::vector<Segment> segments;
    std::optional<InitSection> init;  // the last EXT-X-MAP with a URI attribute
    std::vector<std::string> keys;    // non-empty URIs of the EXT-X-KEY lines, in order
    double duration = 0;              // sum of the EXTINF durations, seconds
};

struct Variant {
    std::string uri;  // as written
    std::uint64_t bandwidth = 0;
    std::optional<std::uint64_t> average_bandwidth;
    std::optional<std::string> resolution;  // as written, possibly empty
    std::optional<std::string> audio;       // group id, absent when empty
    std::optional<std::string> subtitles;   // group id, absent when empty
    bool operator==(const Variant&) const = default;
};

enum class MediaKind { audio, subtitles, other };

struct Media {
    MediaKind kind = MediaKind::other;
    std::string group_id;
    std::optional<std::string> language;
    std::optional<std::string> name;
    std::optional<std::string> uri;  // absent when empty
    bool is_default = false;
    bool operator==(const Media&) const = default;
};

struct Master {
    std::vector<Variant> variants;
    std::vector<Media> renditions;
};

// The attribute list of one tag line (everything after its first ':').
Attributes attributes(std::string_view line);

// Whether any line, leading white space removed, begins with "#EXT-X-STREAM-INF".
bool is_master(std::string_view text);
Master parse_master(std::string_view text);
MediaPlaylist parse_media(std::string_view text);

// The height in lines written in a RESOLUTION value ("1280x720" → 720), if it reads as one.
std::optional<std::uint32_t> height_of(std::string_view resolution);
// The variant a download keeps: the tallest at most `max_height` lines high (then the highest
// bandwidth, then the later one); when all are taller, the shortest (then the lowest bandwidth,
// then the earlier one). Variants without a height count only when none has one: then the highest
// bandwidth wins (the later one on a tie).
std::optional<Variant> download_variant(const Master& master, std::uint32_t max_height);

// `reference` resolved against the absolute URL `base` by the URL Standard's rules.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// The line with its URI attribute (the one `attributes` reads: the last, quoted or not) set to
// `address` in quotes, and any other URI item dropped; unchanged when it has no URI attribute.
std::string replace_uri_attribute(std::string_view line, std::string_view address);

// The names that a rewritten media playlist gives its files, in the order parse_media lists them.
struct LocalNames {
    std::vector<std::string> segments;
    std::optional<std::string> init;
    std::vector<std::string> keys;
    // The stored copies hold only the byte ranges the playlist names: the EXT-X-BYTERANGE tags and
    // the BYTERANGE attribute of EXT-X-MAP are left out.
    bool ranges_cut = false;
};
std::string rewrite_media(std::string_view text, const LocalNames& names);

// A master playlist with one variant, the one whose URI is `chosen_uri`, pointing to
// `variant_name`; renditions whose URI is in `renditions` point to the mapped name, those with a
// URI not in the map disappear, those without one stay; other tags that point to a file go.
std::string rewrite_master(std::string_view text, std::string_view chosen_uri, std::string_view variant_name,
                           const std::map<std::string, std::string>& renditions);

}  // namespace m3u8
