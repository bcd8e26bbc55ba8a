/*
 * Turns the JSON arguments of a command into C++ values, or into an error text that names the key
 * and the command. The accessors look a key up with find, check its JSON kind and convert without
 * coercion between kinds, so "5" is no number and 1 is no boolean. Those starting with opt_ treat
 * a missing key and a null alike, as an empty optional. Whole numbers are accepted in any JSON
 * number form, with the range checked before the conversion.
 */
#include "core/args.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

#include <cmath>
#include <limits>

namespace core {

namespace json = boost::json;

namespace {
// The wording completes "expected ..., got ...", hence the articles. Both integer kinds read the
// same, since the split between them is the parser's and not the sender's.
std::string_view type_name(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: return "null";
        case json::kind::bool_: return "a boolean";
        case json::kind::int64:
        case json::kind::uint64: return "an integer";
        case json::kind::double_: return "a number";
        case json::kind::string: return "a string";
        case json::kind::array: return "an array";
        case json::kind::object: return "an object";
    }
    return "a value";
}
}  // namespace

std::string Args::error(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid argument '{}' for command '{}': {}", key, command_, reason);
}

// A null pointer means that the key is absent; a key holding JSON null gives a pointer to that
// null value. The pointer refers into obj_ and must not outlive it.
const json::value* Args::find(std::string_view key) const {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &it->value();
}

// An empty string passes; a null does not and is reported as "got null".
Result<std::string> Args::text(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail(error(key, "missing required key"));
    if (!v->is_string()) return fail(error(key, fmt::format("expected a string, got {}", type_name(*v))));
    return std::string(v->get_string());
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    const auto* v = find(key);
    // An empty string is not treated as absent: it comes back as an optional holding "".
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string())
        return fail(error(key, fmt::format("expected a string or null, got {}", type_name(*v))));
    return std::optional<std::string>(std::string(v->get_string()));
}

Result<bool> Args::boolean(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail(error(key, "missing required key"));
    if (!v->is_bool()) return fail(error(key, fmt::format("expected a boolean, got {}", type_name(*v))));
    return v->get_bool();
}

Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_bool())
        return fail(error(key, fmt::format("expected a boolean or null, got {}", type_name(*v))));
    return std::optional<bool>(v->get_bool());
}

// max is inclusive, and what is the phrase for the expected type in the messages. The three number
// kinds are checked apart, because each needs its own test before it can be cast to std::uint64_t.
Result<std::uint64_t> Args::unsigned_in_range(std::string_view key, std::uint64_t max,
                                              std::string_view what) const {
    const auto* v = find(key);
    if (!v) return fail(error(key, "missing required key"));
    auto bad = [&] { return fail(error(key, fmt::format("expected {}, got {}", what, type_name(*v)))); };
    switch (v->kind()) {
        // Boost.JSON's parser uses this kind for integers above the signed 64-bit maximum; smaller
        // ones arrive as int64.
        case json::kind::uint64:
            if (v->get_uint64() > max) return fail(error(key, fmt::format("{} is out of range", v->get_uint64())));
            return v->get_uint64();
        case json::kind::int64: {
            auto i = v->get_int64();
            // Tested before the cast, which would turn -1 into 18446744073709551615.
            if (i < 0) return fail(error(key, fmt::format("expected {}, got the negative number {}", what, i)));
            if (static_cast<std::uint64_t>(i) > max) return fail(error(key, fmt::format("{} is out of range", i)));
            return static_cast<std::uint64_t>(i);
        }
        case json::kind::double_: {
            // Pages write large integers in exponent form; only whole values count.
            double d = v->get_double();
            // 1e3 passes as 1000, while 4.5 is refused. This comes before the sign test, so -1.5
            // is reported as a fraction and -2.0 as a negative number.
            if (!std::isfinite(d) || d != std::floor(d))
                return fail(error(key, fmt::format("expected {}, got the fraction {}", what, d)));
            if (d < 0) return fail(error(key, fmt::format("expected {}, got the negative number {}", what, d)));
            // The bound is 2^64, the first double too large for the type, and casting such a value
            // is undefined, so it is tested first. The comparison with max is then made between
            // integers and is exact: for u32, 4294967295.0 passes and 4294967296.0 does not.
            if (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) > max)
                return fail(error(key, fmt::format("{} is out of range", d)));
            return static_cast<std::uint64_t>(d);
        }
        default: return bad();
    }
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
    auto r = unsigned_in_range(key, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
    if (!r) return fail(r.error());
    // Cannot lose bits, as the limit passed above is the 32-bit maximum.
    return static_cast<std::uint32_t>(*r);
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
    return unsigned_in_range(key, std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

Result<double> Args::number(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail(error(key, "missing required key"));
    if (!v->is_number()) return fail(error(key, fmt::format("expected a number, got {}", type_name(*v))));
    // Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
    return v->to_number<double>();
}

Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::int64_t>{};
    auto bad = [&] {
        return fail(error(key, fmt::format("expected a signed 64-bit integer or null, got {}", type_name(*v))));
    };
    switch (v->kind()) {
        case json::kind::int64: return std::optional<std::int64_t>(v->get_int64());
        case json::kind::uint64:
            // 9223372036854775807 is the last value that fits; one more would become negative in
            // the cast.
            if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(error(key, fmt::format("{} is out of range", v->get_uint64())));
            return std::optional<std::int64_t>(static_cast<std::int64_t>(v->get_uint64()));
        case json::kind::double_: {
            double d = v->get_double();
            if (!std::isfinite(d) || d != std::floor(d)) return bad();
            // The bounds are -2^63 and 2^63, both exact as doubles. The lower one is a valid value
            // and passes; the upper one is one past the maximum and is refused.
            if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                return fail(error(key, fmt::format("{} is out of range", d)));
            return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
        }
        default: return bad();
    }
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail(error(key, "missing required key"));
    if (!v->is_array()) return fail(error(key, fmt::format("expected an array of strings, got {}", type_name(*v))));
    std::vector<std::string> out;
    out.reserve(v->get_array().size());
    // One wrong item refuses the whole list, so no partial list is returned. An empty array gives
    // an empty list.
    for (const auto& item : v->get_array()) {
        if (!item.is_string())
            return fail(error(key, fmt::format("expected an array of strings, found {}", type_name(item))));
        out.emplace_back(item.get_string());
    }
    return out;
}

Result<std::string> Args::kind(std::string_view key) const {
    auto s = text(key);
    // The error from text already names the key and the command, so it is passed on unchanged.
    if (!s) return s;
    // The match is exact and case-sensitive: "Live" is refused.
    if (*s != "live" && *s != "vod" && *s != "series")
        return fail(error(key, fmt::format("unknown catalogue kind '{}', expected live, vod or series", text::excerpt(*s))));
    return s;
}

// Checks for presence and not for kind, so a JSON null or a number is returned as well and the
// caller must test what it got. The pointer refers into the arguments and is valid as long as they
// are.
Result<const json::value*> Args::record(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail(error(key, "missing required key"));
    return v;
}

}  // namespace core
