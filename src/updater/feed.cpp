/*
 * Fills the placeholders of the update feed's address and turns the feed's answer into an update,
 * if there is one. The same Platform serves both ends: its fields go into the address and later
 * form the key of the package entry. read_feed has three outcomes: an error, an empty optional
 * when nothing newer is offered, and a filled Update.
 */
#include "updater/feed.hpp"

#include <sys/utsname.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>

namespace updater {

namespace json = boost::json;

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // Steps past the inserted text, so a value that contains `from` is not replaced again without
    // end. `from` must not be empty.
    for (std::size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size()) s.replace(i, from.size(), to);
}

// "{{name}}" written with percent-encoded braces, in either letter case of the hex digits.
void replace_encoded(std::string& s, std::string_view name, std::string_view to) {
    // Covers four spellings, since the opening and closing pairs may differ in case; a pair of
    // mixed case such as "%7B%7b" is left alone.
    for (const char* open : {"%7B%7B", "%7b%7b"})
        for (const char* close : {"%7D%7D", "%7d%7d"}) replace_all(s, fmt::format("{}{}{}", open, name, close), to);
}

std::optional<std::string> text_member(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    // A member of another type counts as missing.
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

}  // namespace

Platform running_platform(std::string bundle_type) {
    Platform p;
    utsname u{};
    std::string m = ::uname(&u) == 0 ? u.machine : "";
    // "arm64" has to be tested before the "arm" prefix, or it would become "armv7". Names such as
    // "armv7l" take the prefix branch, and "i386" to "i686" all become "i686". An unknown name
    // passes through as it is, and a failed uname gives an empty one.
    if (m == "x86_64" || m == "amd64") p.arch = "x86_64";
    else if (m == "aarch64" || m == "arm64") p.arch = "aarch64";
    else if (m.starts_with("arm")) p.arch = "armv7";
    else if (m.size() == 4 && m[0] == 'i' && m.ends_with("86")) p.arch = "i686";
    else p.arch = m;
    p.bundle_type = std::move(bundle_type);
    return p;
}

std::string expand_feed_url(std::string_view url, std::string_view current_version, const Platform& platform) {
    std::string s(url);
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", current_version}, {"target", platform.target}, {"arch", platform.arch},
        {"bundle_type", platform.bundle_type}};
    for (auto [name, value] : values) {
        // In the format string each doubled brace prints one, so the name "arch" yields
        // "{{arch}}".
        replace_all(s, fmt::format("{{{{{}}}}}", name), value);
        replace_encoded(s, name, value);
    }
    return s;
}

core::Result<std::optional<Update>> read_feed(long status, std::string_view body, const Version& current,
                                              const Platform& platform) {
    // 204 means no content, so it is answered before the body is parsed.
    if (status == 204) return std::optional<Update>{};
    if (status < 200 || status > 299) return core::fail(fmt::format("the update feed answered status {}", status));
    json::error_code ec;
    json::value doc = json::parse(body, ec);
    if (ec) return core::fail("the update feed is not JSON: " + ec.message());
    const auto* o = doc.if_object();
    if (!o) return core::fail("the update feed is not a JSON object");

    auto version_text = text_member(*o, "version");
    // "name" stands in when "version" is missing or not text.
    if (!version_text) version_text = text_member(*o, "name");
    if (!version_text) return core::fail("the update feed names no version");
    auto version = parse_version(*version_text);
    if (!version) return core::fail(fmt::format("the update feed's version '{}' is not a semantic version", *version_text));

    Update u;
    u.version = *version_text;
    if (const auto* notes = o->if_contains("notes"); notes && !notes->is_null()) {
        if (!notes->is_string()) return core::fail("the update feed's notes are not text");
        u.notes = std::string(notes->get_string());
    }
    if (const auto* date = o->if_contains("pub_date")) u.pub_date = *date;
    // An equal or older version ends here, before the package lookup: a feed without a package for
    // this platform is an error only when it offers something newer. Notes of the wrong type fail
    // even for an old version.
    if (compare(*version, current) <= 0) return std::optional<Update>{};

    // Without "platforms", the url and signature are read from the top-level object.
    const json::object* entry = o;
    if (const auto* platforms = o->if_contains("platforms")) {
        if (!platforms->is_object()) return core::fail("the update feed's platforms are not an object");
        std::string base = platform.target + "-" + platform.arch;
        const json::value* found = nullptr;
        // The more specific key wins: with target "linux", arch "x86_64" and bundle type "deb",
        // "linux-x86_64-deb" is tried before "linux-x86_64".
        if (!platform.bundle_type.empty()) found = platforms->get_object().if_contains(base + "-" + platform.bundle_type);
        if (!found) found = platforms->get_object().if_contains(base);
        if (!found || !found->is_object()) return core::fail("the update feed has no package for " + base);
        entry = &found->get_object();
    }
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !signature) return core::fail("the update feed's package entry lacks its url or signature");
    u.url = std::move(*url);
    u.signature = std::move(*signature);
    // Moved last, because `o` and `entry` point into the document; the url and signature are
    // already copies.
    u.raw = std::move(doc);
    return std::optional<Update>(std::move(u));
}

}  // namespace updater
