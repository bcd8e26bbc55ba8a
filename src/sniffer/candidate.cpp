/*
 * Turns a report's JSON text into candidates, accepting each one as an object or as a positional
 * array. The text is parsed first, then scanned again for repeated fields, and then converted
 * element by element. The first failure ends the reading, so callers get the full list or one
 * error.
 */
#include "sniffer/candidate.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/text.hpp"

namespace sniffer {

namespace json = boost::json;

namespace {

// The order matches the positions in the array form, and its size is the longest array accepted.
constexpr std::array<std::string_view, 3> fields = {"url", "userAgent", "referer"};
constexpr std::string_view record_name = "struct SniffedCandidate";

// A missing url is an error in both forms, while the other two fields may be left out: ["u"]
// passes the length checks and has neither user agent nor referer.
core::Result<SniffedCandidate> read_candidate(const json::value& v) {
    SniffedCandidate c;
    if (v.is_object()) {
        const auto& o = v.get_object();
        const auto* url = o.if_contains("url");
        if (!url) return core::fail(std::string("missing field `url`"));
        auto u = core::json_record::text(*url);
        if (!u) return core::fail(u.error());
        c.url = std::move(*u);
        auto ua = core::json_record::optional_text(o.if_contains("userAgent"));
        if (!ua) return core::fail(ua.error());
        c.user_agent = std::move(*ua);
        auto ref = core::json_record::optional_text(o.if_contains("referer"));
        if (!ref) return core::fail(ref.error());
        c.referer = std::move(*ref);
        return c;
    }
    if (v.is_array()) {
        const auto& a = v.get_array();
        if (a.empty())
            return core::fail(fmt::format("invalid length 0, expected {} with 3 elements", record_name));
        if (a.size() > fields.size())
            return core::fail(fmt::format("invalid length {}, expected fewer elements in array", a.size()));
        auto u = core::json_record::text(a[0]);
        if (!u) return core::fail(u.error());
        c.url = std::move(*u);
        // A short array passes null here, just as if_contains does for a missing key, so both
        // forms treat an absent field alike.
        auto ua = core::json_record::optional_text(a.size() > 1 ? &a[1] : nullptr);
        if (!ua) return core::fail(ua.error());
        c.user_agent = std::move(*ua);
        auto ref = core::json_record::optional_text(a.size() > 2 ? &a[2] : nullptr);
        if (!ref) return core::fail(ref.error());
        c.referer = std::move(*ref);
        return c;
    }
    return core::fail(fmt::format("invalid type: {}, expected {}", core::text::describe_json(v), record_name));
}

}  // namespace

core::Result<std::vector<SniffedCandidate>> read_candidates(std::string_view text) {
    json::error_code ec;
    json::value root = json::parse(text, ec);
    if (ec) return core::fail(ec.message());
    if (!root.is_array()) return core::fail(fmt::format("invalid type: {}, expected a sequence", core::text::describe_json(root)));

    // A known field given twice inside one candidate (an object directly inside the array).
    if (auto dup = core::json_record::duplicate_field(text, 2, fields)) return core::fail(fmt::format("duplicate field `{}`", *dup));

    std::vector<SniffedCandidate> out;
    out.reserve(root.get_array().size());
    for (const auto& v : root.get_array()) {
        auto c = read_candidate(v);
        if (!c) return core::fail(c.error());
        out.push_back(std::move(*c));
    }
    return out;
}

}  // namespace sniffer
