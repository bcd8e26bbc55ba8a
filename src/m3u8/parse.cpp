/*
 * Turns M3U8 text into the structs of playlist.hpp in one forward pass over its lines. Both
 * parsers trim a line, pick a branch by its tag prefix and pass attribute lists through
 * `attributes`, whose map the small helpers turn into fields. Text that does not read as expected
 * becomes a default or an absent value, so callers get no error. The order in which segments and
 * keys are listed matters, because rewrite_media hands out names by the same count.
 */
#include "m3u8/playlist.hpp"
#include "m3u8/text.hpp"

#include <cmath>

namespace m3u8 {

using namespace detail;

namespace {

// Treats an attribute written with an empty value like a missing one, so AUDIO="" names no group;
// `present` keeps the two apart.
std::optional<std::string> non_empty(const Attributes& a, const char* name) {
    auto it = a.find(name);
    if (it == a.end() || it->second.empty()) return std::nullopt;
    return it->second;
}
std::optional<std::string> present(const Attributes& a, const char* name) {
    auto it = a.find(name);
    if (it == a.end()) return std::nullopt;
    return it->second;
}

// The duration of an EXTINF tag: its text up to the first comma as a decimal number; 0 otherwise.
double extinf_seconds(std::string_view tag_value) {
    auto s = trim_ascii_space(tag_value.substr(0, tag_value.find(',')));
    // std::from_chars rejects a leading plus, so it is removed first: "+9.5,title" gives 9.5.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number, so "10s" counts as 0. from_chars also accepts "inf" and
    // "nan", and one such value would spoil the summed duration.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
    return v;
}

Variant variant_of(const Attributes& a) {
    Variant v;
    if (auto b = present(a, "BANDWIDTH")) v.bandwidth = parse_unsigned<std::uint64_t>(*b).value_or(0);
    if (auto b = present(a, "AVERAGE-BANDWIDTH")) v.average_bandwidth = parse_unsigned<std::uint64_t>(*b);
    v.resolution = present(a, "RESOLUTION");
    v.audio = non_empty(a, "AUDIO");
    v.subtitles = non_empty(a, "SUBTITLES");
    return v;
}

Media media_of(const Attributes& a) {
    Media m;
    auto type = present(a, "TYPE");
    // A missing TYPE equals neither string and so gives `other`; the comparison is case-sensitive.
    m.kind = type == "AUDIO" ? MediaKind::audio : type == "SUBTITLES" ? MediaKind::subtitles : MediaKind::other;
    m.group_id = present(a, "GROUP-ID").value_or("");
    m.language = present(a, "LANGUAGE");
    m.name = present(a, "NAME");
    m.uri = non_empty(a, "URI");
    m.is_default = present(a, "DEFAULT") == "YES";
    return m;
}

}  // namespace

bool is_master(std::string_view text) {
    Lines lines(text);
    // The prefix is matched without its colon, while parse_master requires one, so true does not
    // promise a variant.
    while (auto line = lines.next())
        if (starts_with(trim_start(*line), tag_stream_inf)) return true;
    return false;
}

Master parse_master(std::string_view text) {
    Master out;
    Lines lines(text);
    while (auto raw = lines.next()) {
        auto t = trim_ascii_space(*raw);
        if (starts_with(t, tag_media)) {
            out.renditions.push_back(media_of(attributes(t)));
        } else if (starts_with(t, tag_stream_inf_colon)) {
            Variant v = variant_of(attributes(t));
            // The address is the next line that is neither blank nor a tag.
            std::optional<std::string_view> uri;
            // This loop advances the same cursor as the outer one, so tags between the variant and
            // its address are consumed here and never read as renditions.
            while (auto next = lines.next()) {
                auto u = trim_ascii_space(*next);
                if (!u.empty() && u.front() != '#') {
                    uri = u;
                    break;
                }
            }
            if (!uri) break;  // the text ended first: this variant has no address
            v.uri = std::string(*uri);
            out.variants.push_back(std::move(v));
        }
    }
    return out;
}

MediaPlaylist parse_media(std::string_view text) {
    MediaPlaylist out;
    std::optional<RangeSpec> pending_range;
    // Where the sub-range of the previous segment ended, for a range written without an offset.
    std::optional<std::uint64_t> previous_end;
    Lines lines(text);
    while (auto raw = lines.next()) {
        auto t = trim_ascii_space(*raw);
        if (t.empty()) continue;
        if (starts_with(t, tag_inf)) {
            out.duration += extinf_seconds(t.substr(tag_inf.size()));
        } else if (starts_with(t, tag_map)) {
            auto a = attributes(t);
            if (auto uri = a.find("URI"); uri != a.end()) {
                InitSection init{uri->second, std::nullopt};
                if (auto r = a.find("BYTERANGE"); r != a.end())
                    if (auto spec = parse_range_spec(r->second); spec && spec->length > 0)
                        init.range = ByteRange{spec->length, spec->offset.value_or(0)};
                out.init = std::move(init);
            }
        } else if (starts_with(t, tag_key)) {
            // Key lines without a URI value are not listed; rewrite_media skips them in its count
            // too.
            if (auto uri = non_empty(attributes(t), "URI")) out.keys.push_back(std::move(*uri));
        } else if (starts_with(t, tag_byterange)) {
            pending_range = parse_range_spec(t.substr(tag_byterange.size()));
        } else if (t.front() != '#') {
            Segment s{std::string(t), std::nullopt};
            if (pending_range && pending_range->length > 0) {
                // A range without an offset continues where the last one ended: "1000@200" ends at
                // 1200, so a following "500" covers 500 bytes from 1200. With no previous end it
                // starts at 0.
                const std::uint64_t offset = pending_range->offset.value_or(previous_end.value_or(0));
                s.range = ByteRange{pending_range->length, offset};
                previous_end = offset + pending_range->length;
            } else {
                // A segment without a usable range breaks the chain, so a later offset-free range
                // starts at 0 again.
                previous_end.reset();
            }
            // A range tag applies to one segment only.
            pending_range.reset();
            out.segments.push_back(std::move(s));
        }
    }
    return out;
}

}  // namespace m3u8
