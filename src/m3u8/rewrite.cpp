/*
 * Resolves playlist addresses and writes playlists back out with local names. Both rewriters walk
 * the lines as the parsers do, classify each by its trimmed form and copy, change or drop it.
 * Media names are matched by position, master renditions and the chosen variant by their URI text,
 * so these loops and those in parse_media and parse_master must change together.
 */
#include "m3u8/playlist.hpp"
#include "m3u8/text.hpp"

#include "core/url.hpp"

namespace m3u8 {

using namespace detail;

// Gives nothing when `base` does not parse or the reference cannot be resolved against it.
std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    auto b = core::url::parse(base);
    if (!b) return std::nullopt;
    auto r = core::url::resolve(*b, reference);
    if (!r) return std::nullopt;
    return std::string(r->buffer());
}

namespace {
// A key line that names a file: a URI attribute with a value.
bool has_uri(std::string_view line) {
    auto a = attributes(line);
    auto it = a.find("URI");
    return it != a.end() && !it->second.empty();
}
}  // namespace

std::string rewrite_media(std::string_view text, const LocalNames& names) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t segment = 0, key = 0;
    // Each written line ends in a bare line feed, so CRLF input comes out as LF and an
    // unterminated last line gains one.
    auto line_out = [&out](std::string_view s) { out.append(s).push_back('\n'); };
    Lines lines(text);
    while (auto raw = lines.next()) {
        auto t = trim_ascii_space(*raw);
        // Tags are matched and counted by the reader's own rules (parse_media), so that the n-th
        // key the reader lists is the n-th key renamed here.
        if (starts_with(t, tag_map)) {
            std::string line(*raw);
            // The stored copy starts at the range's first byte, so keeping the old offset would
            // make a player read the wrong place.
            if (names.ranges_cut) line = without_attribute(line, "BYTERANGE");
            line_out(names.init ? replace_uri_attribute(line, *names.init) : line);
        } else if (starts_with(t, tag_key) && has_uri(t)) {
            // Keys beyond the supplied names keep their line as written. With two names and three
            // keys, the third is left alone.
            line_out(key < names.keys.size() ? replace_uri_attribute(*raw, names.keys[key]) : std::string(*raw));
            ++key;
        } else if (t.empty()) {
            line_out(*raw);
        } else if (t.front() != '#') {
            // Segments follow the same rule: the n-th address line takes the n-th name, or stays
            // when there is none.
            line_out(segment < names.segments.size() ? std::string_view(names.segments[segment]) : *raw);
            ++segment;
        } else if (!(names.ranges_cut && starts_with(t, tag_byterange))) {
            line_out(*raw);
        }
    }
    return out;
}

std::string rewrite_master(std::string_view text, std::string_view chosen_uri, std::string_view variant_name,
                           const std::map<std::string, std::string>& renditions) {
    std::string out;
    out.reserve(text.size());
    auto line_out = [&out](std::string_view s) { out.append(s).push_back('\n'); };
    Lines lines(text);
    while (auto raw = lines.next()) {
        auto t = trim_ascii_space(*raw);
        if (starts_with(t, tag_media)) {
            auto a = attributes(t);
            auto uri = a.find("URI");
            if (uri == a.end()) {
                line_out(*raw);
            } else if (auto name = renditions.find(uri->second); name != renditions.end()) {
                // The lookup uses the value without quotes, so the map's keys must be the URIs as
                // parse_master reports them, not resolved addresses.
                line_out(replace_uri_attribute(*raw, name->second));
            }
            // A rendition whose file was not kept is left out.
        } else if (starts_with(t, tag_stream_inf_colon)) {
            const std::string_view tag = *raw;
            // Whether the variant stays is known only once its address is reached, so the lines
            // before it are held back and then written or dropped with it.
            std::vector<std::string_view> between;
            std::optional<std::string_view> uri;
            while (auto next = lines.next()) {
                auto u = trim_ascii_space(*next);
                if (!u.empty() && u.front() != '#') {
                    uri = u;
                    break;
                }
                between.push_back(*next);
            }
            // The comparison is on the trimmed text as written; a resolved URL would not match a
            // relative address.
            if (uri && *uri == chosen_uri) {
                line_out(tag);
                for (auto b : between) line_out(b);
                line_out(variant_name);
            }
        } else if (starts_with(t, "#") && attributes(t).count("URI")) {
            // I-frame playlists, session keys and data, anything else that points to a file.
        } else {
            // What remains passes through unchanged, such as blank lines and tags without a URI
            // attribute.
            line_out(*raw);
        }
    }
    return out;
}

}  // namespace m3u8
