#pragma once
// Line and number helpers shared by the playlist reader and writer (internal to the module).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace m3u8::detail {

// Tags and markers, named once.
inline constexpr std::string_view tag_stream_inf = "#EXT-X-STREAM-INF";
inline constexpr std::string_view tag_stream_inf_colon = "#EXT-X-STREAM-INF:";
inline constexpr std::string_view tag_media = "#EXT-X-MEDIA:";
inline constexpr std::string_view tag_inf = "#EXTINF:";
inline constexpr std::string_view tag_map = "#EXT-X-MAP:";
inline constexpr std::string_view tag_key = "#EXT-X-KEY:";
inline constexpr std::string_view tag_byterange = "#EXT-X-BYTERANGE:";

using core::text::is_ascii_space;
using core::text::trim_ascii_space;

inline std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    return s;
}
inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Walks the lines of a text: `next` gives each line without its line feed and the carriage
// return before it; a final line without a line feed counts, an empty text has no line.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        std::string_view line;
        auto lf = rest_.find('\n');
        if (lf == std::string_view::npos) {
            line = rest_;
            rest_ = {};
        } else {
            line = rest_.substr(0, lf);
            rest_.remove_prefix(lf + 1);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view rest_;
};

// An unsigned decimal: an optional '+', then digits only, no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    T v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// "n[@o]" of EXT-X-BYTERANGE or of a BYTERANGE attribute: the length and, when written, the offset.
struct RangeSpec {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> offset;
};
std::optional<RangeSpec> parse_range_spec(std::string_view text);

// The line without every item of the attribute `name` (and one comma beside each); unchanged when it has none.
std::string without_attribute(std::string_view line, std::string_view name);

}  // namespace m3u8::detail
