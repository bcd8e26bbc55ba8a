#pragma once
// Reading records that the page sends as JSON: objects with camelCase keys (other keys ignored) or
// arrays of their values in declaration order. Failures are reason texts in one wording:
// "invalid type: integer `5`, expected a string", "missing field `url`", "duplicate field `url`",
// "invalid length 2, expected struct X with 4 elements"; the caller names the argument.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core::json_record {

// The fields of one record, found by key or by position.
class Record {
public:
    // An object, or an array of exactly `keys.size()` values; `name` is the record in messages.
    static Result<Record> open(const boost::json::value& v, std::string_view name,
                               std::span<const std::string_view> keys);

    // The value of field i, or "missing field `key`".
    Result<const boost::json::value*> required(std::size_t i) const;
    // The value of field i; nothing when absent.
    const boost::json::value* optional(std::size_t i) const { return values_[i]; }

private:
    std::span<const std::string_view> keys_;
    std::vector<const boost::json::value*> values_;
};

Result<std::string> text(const boost::json::value& v);
// Absent or null: nothing.
Result<std::optional<std::string>> optional_text(const boost::json::value* v);
Result<bool> boolean(const boost::json::value& v);
// A whole number from 0 to `max`; `type` ("u32", "u64") names it in messages.
Result<std::uint64_t> unsigned_int(const boost::json::value& v, std::uint64_t max, std::string_view type);
// Absent or null: nothing; else as unsigned_int up to the largest u64.
Result<std::optional<std::uint64_t>> optional_u64(const boost::json::value* v);

// A JSON array read element by element with `read_one`; the first failure is the answer.
template <class T, class F>
Result<std::vector<T>> list(const boost::json::value& v, F read_one);

// The first of `fields` given twice inside one object at nesting `depth` of the text (1: the
// top-level object; 2: the objects directly inside the top-level value), which a parsed value
// would hide (it keeps the last). Nothing when there is none or the text is not JSON.
std::optional<std::string> duplicate_field(std::string_view text, int depth, std::span<const std::string_view> fields);

namespace detail {
std::string not_a_sequence(const boost::json::value& v);
}

template <class T, class F>
Result<std::vector<T>> list(const boost::json::value& v, F read_one) {
    if (!v.is_array()) return fail(detail::not_a_sequence(v));
    std::vector<T> out;
    for (const auto& e : v.get_array()) {
        auto one = read_one(e);
        if (!one) return fail(std::move(one.error()));
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace core::json_record
