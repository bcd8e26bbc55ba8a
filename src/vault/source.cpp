/*
 * Judges a source by its response head, its address or a failure text, using functions that keep
 * no state and do no I/O. Header values count only when they are plain visible text; others are
 * treated as absent. source_fingerprint condenses a response into three parts separated by bars,
 * and same_source compares two such strings part by part.
 */
#include "vault/source.hpp"


#include <fmt/format.h>

#include "core/text.hpp"
#include "core/url.hpp"

namespace vault {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The result points into the argument's string, so it must not outlive the response.
std::string_view text_or_empty(const std::optional<std::string>& v) {
    return v && is_visible_text(*v) ? std::string_view(*v) : std::string_view();
}

}  // namespace

bool is_visible_text(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
    return true;
}

// Either sign is enough: a type such as "application/octet-stream" still counts as a playlist when
// the final path ends in ".m3u8". An address that does not parse leaves the path empty and matches
// nothing.
bool is_playlist(const ResponseInfo& r) {
    if (r.content_type && is_visible_text(*r.content_type)) {
        auto ct = core::text::ascii_lower(*r.content_type);
        if (ct.find("mpegurl") != std::string::npos || ct.find("dash+xml") != std::string::npos) return true;
    }
    std::string path;
    if (auto u = core::url::parse(r.final_url)) path = core::text::ascii_lower(u->encoded_path());
    return ends_with(path, ".m3u8") || ends_with(path, ".m3u") || ends_with(path, ".mpd");
}

bool looks_like_playlist_url(std::string_view url) {
    // Cuts off query and fragment, so "a.M3U8?x=1" matches; with neither present the whole address
    // is used.
    auto cut = url.find_first_of("?#");
    return ends_with(core::text::ascii_lower(url.substr(0, cut)), ".m3u8");
}

std::string source_fingerprint(const ResponseInfo& r) {
    std::string size;
    // The Content-Length of a 206 covers only the part sent, so the full size is taken from
    // Content-Range: "bytes 500-999/1000" gives 1000, and "*" leaves it empty.
    if (r.status == 206) {
        auto range = text_or_empty(r.content_range);
        auto slash = range.rfind('/');
        if (slash != std::string_view::npos && range.substr(slash + 1) != "*") size = std::string(range.substr(slash + 1));
    } else if (r.content_length) {
        size = std::to_string(*r.content_length);
    }
    return fmt::format("{}|{}|{}", text_or_empty(r.etag), text_or_empty(r.last_modified), size);
}

// An empty part proves nothing either way: "a||1000" matches "a|x|1000" but not "a||900".
// Comparison stops when either string runs out of parts.
bool same_source(std::string_view a, std::string_view b) {
    for (;;) {
        auto ea = a.find('|'), eb = b.find('|');
        auto pa = a.substr(0, ea), pb = b.substr(0, eb);
        if (!pa.empty() && !pb.empty() && pa != pb) return false;
        if (ea == std::string_view::npos || eb == std::string_view::npos) return true;
        a.remove_prefix(ea + 1);
        b.remove_prefix(eb + 1);
    }
}

core::Status check_space(std::optional<std::uint64_t> free_bytes, std::uint64_t needed) {
    // Unknown free space passes, and so does a need exactly equal to it.
    if (free_bytes && needed > *free_bytes) return core::fail(std::string(disk_full));
    return {};
}

bool is_connection_limit(long status, std::string_view body) {
    if (status == 429 || status == 458 || status == 509) return true;
    // A 403 has many causes, so it counts only when the body names a connection limit; case is
    // ignored, and "Max connections reached" matches.
    if (status != 403) return false;
    auto lower = core::text::ascii_lower(body);
    for (std::string_view phrase : {"max connection", "too many connection", "connection limit"})
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

std::string_view failure_reason(std::string_view f) {
    auto starts = [&](std::string_view p) { return f.substr(0, p.size()) == p; };
    if (f == disk_full) return "disk";
    if (f.find("os error 28") != std::string_view::npos || f.find("os error 112") != std::string_view::npos) return "disk";
    // The narrower server answers must be tested before the general prefix below: 503 and 408 give
    // "network", while 404 falls through to "unavailable".
    if (starts("the server answered 5")) return "network";
    if (f == "the server answered 408") return "network";
    if (f == playlist_not_a_file) return "unavailable";
    if (starts("the server answered")) return "unavailable";
    return "other";
}

std::string url_host(std::string_view url) {
    auto u = core::url::parse(url);
    if (!u || !u->has_authority() || u->encoded_host_address().empty()) return "?";
    // Port, user info, path and query are left out, so credentials carried there stay out of the
    // result.
    return fmt::format("{}://{}", std::string_view(u->scheme()), std::string_view(u->encoded_host_address()));
}

// Drops the first six characters without checking them, so the caller must know that the prefix is
// there; a shorter text gives an empty view.
std::string_view without_retry(std::string_view failure) {
    return failure.size() >= 6 ? failure.substr(6) : std::string_view();
}

}  // namespace vault
