/*
 * Checks JSON values against the shape a caller expects and turns each mismatch into a reason
 * text. A value goes through Record::open, which lines up one pointer per key, and the pointers
 * then go to the readers below, which check the type and copy the content out. Records point into
 * the parsed value and the key list, so both must outlive them. Repeated keys are looked for
 * separately, on the raw text, by a parser handler that builds no values.
 */
#include "core/json_record.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <fmt/format.h>

#include "core/text.hpp"

namespace core::json_record {

namespace json = boost::json;

namespace {

std::string invalid_type(const json::value& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", text::describe_json(v), expected);
}

// Walks the whole text without keeping it, noting the first listed key given twice in one object
// at the asked depth.
struct DuplicateFinder {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    int target = 1;
    std::span<const std::string_view> fields;
    // Number of arrays and objects open at this point. In `[{"a":1}]` the array makes it 1 and the
    // object 2, so target 2 selects that object.
    int depth = 0;
    // One flag per entry of `fields`, for the object now open at the target depth.
    std::vector<bool> seen;
    std::string key;
    std::optional<std::string> duplicate;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) {
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_object_begin(json::error_code&) {
        // Each object at the target depth starts with clear flags, so the same key in two sibling
        // objects is no duplicate. Deeper objects leave the flags alone, and counting goes on
        // correctly once they close.
        if (++depth == target) seen.assign(fields.size(), false);
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    // A key may arrive in several pieces; they are gathered here until on_key delivers the last
    // one.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth == target) key.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth != target) return true;
        key.append(s.data(), s.size());
        // The first duplicate is kept: with fields `a` and `b`, the keys a, b, b, a give `b`. The
        // walk continues, but later repeats change nothing.
        if (!duplicate) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i]) continue;
                if (seen[i]) duplicate = key;
                seen[i] = true;
            }
        }
        // Without this the next key would be appended to this one and match no field.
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

}  // namespace

// Both forms end as one pointer per key, in key order. A key absent from an object gives a null
// pointer, while a JSON null gives a pointer to a null value. An array has no names to match, so
// its length must be exact.
Result<Record> Record::open(const json::value& v, std::string_view name, std::span<const std::string_view> keys) {
    Record r;
    r.keys_ = keys;
    if (v.is_object()) {
        for (auto k : keys) r.values_.push_back(v.get_object().if_contains(k));
        return r;
    }
    if (v.is_array()) {
        const auto& a = v.get_array();
        if (a.size() != keys.size())
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", a.size(), name, keys.size()));
        for (const auto& e : a) r.values_.push_back(&e);
        return r;
    }
    return fail(invalid_type(v, fmt::format("struct {}", name)));
}

// A JSON null counts as present here and is left for the type readers to reject. The index is not
// checked, so it must be below the number of keys given to open.
Result<const json::value*> Record::required(std::size_t i) const {
    if (!values_[i]) return fail(fmt::format("missing field `{}`", keys_[i]));
    return values_[i];
}

Result<std::string> text(const json::value& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return std::string(v.get_string());
}

Result<std::optional<std::string>> optional_text(const json::value* v) {
    // Null has to be caught before text(), which would report it as an invalid type.
    if (!v || v->is_null()) return std::optional<std::string>();
    auto t = text(*v);
    if (!t) return fail(std::move(t.error()));
    return std::optional<std::string>(std::move(*t));
}

Result<bool> boolean(const json::value& v) {
    if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
    return v.get_bool();
}

Result<std::uint64_t> unsigned_int(const json::value& v, std::uint64_t max, std::string_view type) {
    std::uint64_t n = 0;
    // Boost.JSON's parser stores integers that fit as int64 and larger ones as uint64, so both
    // kinds are accepted. With max 255, 5 passes, -1 and 300 are an "invalid value", and 5.0, a
    // double, is an "invalid type".
    if (v.is_uint64()) n = v.get_uint64();
    else if (v.is_int64() && v.get_int64() >= 0) n = static_cast<std::uint64_t>(v.get_int64());
    else if (v.is_int64()) return fail(fmt::format("invalid value: {}, expected {}", text::describe_json(v), type));
    else return fail(invalid_type(v, type));
    if (n > max) return fail(fmt::format("invalid value: {}, expected {}", text::describe_json(v), type));
    return n;
}

Result<std::optional<std::uint64_t>> optional_u64(const json::value* v) {
    if (!v || v->is_null()) return std::optional<std::uint64_t>();
    // The limit is the largest 64-bit number, so here the range check can refuse negatives alone.
    auto n = unsigned_int(*v, std::uint64_t(-1), "u64");
    if (!n) return fail(std::move(n.error()));
    return std::optional<std::uint64_t>(*n);
}

std::optional<std::string> duplicate_field(std::string_view text, int depth, std::span<const std::string_view> fields) {
    json::basic_parser<DuplicateFinder> parser{json::parse_options{}};
    parser.handler().target = depth;
    parser.handler().fields = fields;
    json::error_code ec;
    // `false` says that no more text follows, so the whole document is handled in this one call;
    // the handler's target and fields must be set before it.
    parser.write_some(false, text.data(), text.size(), ec);
    return parser.handler().duplicate;
}

namespace detail {
// Gives the `list` template in the header access to the shared wording, since invalid_type is
// local to this source.
std::string not_a_sequence(const json::value& v) { return invalid_type(v, "a sequence"); }
}  // namespace detail

}  // namespace core::json_record
