#include "sniffer/candidate.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <fmt/format.h>

#include "core/text.hpp"

namespace sniffer {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 3> fields = {"url", "userAgent", "referer"};
constexpr std::string_view record_name = "struct SniffedCandidate";

// Finds a known field given twice inside one candidate object, which the value tree would hide
// (it keeps the last one). Candidates are the objects directly inside the top-level array.
struct DuplicateFinder {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    int depth = 0;
    bool in_candidate = false;  // inside an object at depth 2 below the top array
    bool top_is_array = false;
    std::array<bool, fields.size()> seen{};
    std::string key;
    std::optional<std::string> duplicate;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) {
        if (depth == 0) top_is_array = true;
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_object_begin(json::error_code&) {
        ++depth;
        if (depth == 2 && top_is_array) {
            in_candidate = true;
            seen = {};
        }
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        if (depth == 2) in_candidate = false;
        --depth;
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        key.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        key.append(s.data(), s.size());
        if (in_candidate && depth == 2 && !duplicate) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i]) continue;
                if (seen[i]) duplicate = key;
                seen[i] = true;
            }
        }
        key.clear();
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

core::Result<std::string> read_text(const json::value& v) {
    if (!v.is_string()) return core::fail(fmt::format("invalid type: {}, expected a string", core::text::describe_json(v)));
    return std::string(v.get_string());
}

core::Result<std::optional<std::string>> read_optional_text(const json::value* v) {
    if (!v || v->is_null()) return std::optional<std::string>();
    auto t = read_text(*v);
    if (!t) return core::fail(t.error());
    return std::optional<std::string>(std::move(*t));
}

core::Result<SniffedCandidate> read_candidate(const json::value& v) {
    SniffedCandidate c;
    if (v.is_object()) {
        const auto& o = v.get_object();
        const auto* url = o.if_contains("url");
        if (!url) return core::fail(std::string("missing field `url`"));
        auto u = read_text(*url);
        if (!u) return core::fail(u.error());
        c.url = std::move(*u);
        auto ua = read_optional_text(o.if_contains("userAgent"));
        if (!ua) return core::fail(ua.error());
        c.user_agent = std::move(*ua);
        auto ref = read_optional_text(o.if_contains("referer"));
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
        auto u = read_text(a[0]);
        if (!u) return core::fail(u.error());
        c.url = std::move(*u);
        auto ua = read_optional_text(a.size() > 1 ? &a[1] : nullptr);
        if (!ua) return core::fail(ua.error());
        c.user_agent = std::move(*ua);
        auto ref = read_optional_text(a.size() > 2 ? &a[2] : nullptr);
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

    json::basic_parser<DuplicateFinder> finder{json::parse_options{}};
    finder.write_some(false, text.data(), text.size(), ec);
    if (const auto& dup = finder.handler().duplicate) return core::fail(fmt::format("duplicate field `{}`", *dup));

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
