// Reading the argument record of warmup_start. Records are objects with camelCase keys (other keys
// ignored) or arrays of their values in declaration order; the messages name the expected record.
#include <boost/json/value.hpp>

#include <array>
#include <fmt/format.h>
#include <limits>
#include <span>

#include "core/text.hpp"
#include "warmup/commands.hpp"

namespace warmup {

namespace json = boost::json;

namespace {

template <class T>
using R = core::Result<T>;

// The fields of one record, found by key or by position.
class Record {
public:
    // Fills `values_` so that slot i belongs to `keys[i]` in either form. For the kind record,
    // {"kind": "vod"} gives one pointer and one null, so asking for field 1 fails with "missing
    // field `steps`". The array ["vod"] is refused right here, because its length is 1 and not 2.
    static R<Record> open(const json::value& v, std::string_view name, std::span<const std::string_view> keys) {
        Record r;
        r.keys_ = keys;
        if (v.is_object()) {
            for (auto k : keys) r.values_.push_back(v.get_object().if_contains(k));
            return r;
        }
        if (v.is_array()) {
            const auto& a = v.get_array();
            // Optional fields need their place in the array form as well; null fills it. Once the
            // lengths match, no slot is empty.
            if (a.size() != keys.size())
                return core::fail(fmt::format("invalid length {}, expected struct {} with {} elements", a.size(), name,
                                              keys.size()));
            for (const auto& e : a) r.values_.push_back(&e);
            return r;
        }
        return core::fail(fmt::format("invalid type: {}, expected struct {}", core::text::describe_json(v), name));
    }

    // The value of field i, or the "missing field" failure.
    R<const json::value*> required(std::size_t i) const {
        // Only an absent key fails here. An explicit JSON null has an address, passes, and is then
        // refused by the field's reader for its type.
        if (!values_[i]) return core::fail(fmt::format("missing field `{}`", keys_[i]));
        return values_[i];
    }
    // A null pointer means that the key is absent; `optional_text` treats it like a JSON null.
    const json::value* optional(std::size_t i) const { return values_[i]; }

private:
    // Both members borrow: the keys from the constant arrays below, the values from the JSON
    // passed to `open`. A record must not outlive that JSON.
    std::span<const std::string_view> keys_;
    std::vector<const json::value*> values_;
};

R<std::string> text(const json::value& v) {
    if (!v.is_string()) return core::fail(fmt::format("invalid type: {}, expected a string", core::text::describe_json(v)));
    return std::string(v.get_string());
}

// Absent and null both succeed with no value, while "" succeeds with an empty string, so a caller
// can tell the two apart.
R<std::optional<std::string>> optional_text(const json::value* v) {
    if (!v || v->is_null()) return std::optional<std::string>();
    auto t = text(*v);
    if (!t) return core::fail(t.error());
    return std::optional<std::string>(std::move(*t));
}

// Nothing is converted: 0, 1 and "true" are type errors.
R<bool> boolean(const json::value& v) {
    if (!v.is_bool()) return core::fail(fmt::format("invalid type: {}, expected a boolean", core::text::describe_json(v)));
    return v.get_bool();
}

// Boost.JSON may hold a non-negative number as signed or unsigned, so both are accepted. A
// negative integer is an invalid value, whereas a fraction, or 1.0 held as a double, is an invalid
// type.
R<std::uint64_t> unsigned_int(const json::value& v, std::uint64_t max, std::string_view type) {
    std::optional<std::uint64_t> n;
    if (v.is_uint64()) n = v.get_uint64();
    else if (v.is_int64() && v.get_int64() >= 0) n = static_cast<std::uint64_t>(v.get_int64());
    else if (v.is_int64())
        return core::fail(fmt::format("invalid value: {}, expected {}", core::text::describe_json(v), type));
    else
        return core::fail(fmt::format("invalid type: {}, expected {}", core::text::describe_json(v), type));
    // With the `u32` bound, 4294967295 passes and 4294967296 fails. With the `u64` bound this
    // cannot fire.
    if (*n > max) return core::fail(fmt::format("invalid value: {}, expected {}", core::text::describe_json(v), type));
    return *n;
}

R<std::string> kind_name(const json::value& v) {
    if (!v.is_string()) return core::fail(fmt::format("invalid type: {}, expected a string", core::text::describe_json(v)));
    // A view into the JSON value, so nothing is copied until one of the three names matches.
    std::string_view s = v.get_string();
    if (s == "live" || s == "vod" || s == "series") return std::string(s);
    return core::fail(fmt::format("unknown variant `{}`, expected one of `live`, `vod`, `series`", s));
}

// `T` has to be given by the caller, since it can't be deduced from the arguments. The first bad
// element ends the reading and its error becomes that of the list; an empty array gives an empty
// vector.
template <class T, class F>
R<std::vector<T>> list(const json::value& v, F read_one) {
    if (!v.is_array()) return core::fail(fmt::format("invalid type: {}, expected a sequence", core::text::describe_json(v)));
    std::vector<T> out;
    for (const auto& e : v.get_array()) {
        auto one = read_one(e);
        if (!one) return core::fail(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

// Expands to a declaration and an `if`, so it needs a full block around it and a fresh name for
// each use. `var` is the result itself: the value is `*var`, or `**var` where the result holds a
// pointer. A comma between angle brackets in `expr` would split the macro's arguments; one inside
// parentheses does not.
#define TRY(var, expr)                                   \
    auto var = (expr);                                   \
    if (!var) return core::fail(std::move(var.error()));

// The order counts twice: it gives the index passed to `required` and `optional`, and the position
// of each value in the array form.
constexpr std::array<std::string_view, 4> request_keys = {"url", "authorization", "userAgent", "mirrorIndex"};
constexpr std::array<std::string_view, 3> step_keys = {"name", "emitBytes", "candidates"};
constexpr std::array<std::string_view, 2> kind_keys = {"kind", "steps"};
constexpr std::array<std::string_view, 4> job_keys = {"playlistId", "force", "timeoutMs", "kinds"};

// As an array, ["u", null, null, 2] gives the url "u", neither authorization nor user agent, and
// mirror index 2.
R<WarmupRequestSpec> read_request(const json::value& v) {
    TRY(rec, Record::open(v, "WarmupRequestSpec", request_keys));
    WarmupRequestSpec out;
    TRY(url, rec->required(0));
    TRY(url_text, text(**url));
    out.url = std::move(*url_text);
    TRY(auth, optional_text(rec->optional(1)));
    out.authorization = std::move(*auth);
    TRY(ua, optional_text(rec->optional(2)));
    out.user_agent = std::move(*ua);
    TRY(mirror, rec->required(3));
    TRY(mirror_index, unsigned_int(**mirror, std::numeric_limits<std::uint32_t>::max(), "u32"));
    // Lossless, as the value was just checked against the 32-bit maximum.
    out.mirror_index = static_cast<std::uint32_t>(*mirror_index);
    return out;
}

// An empty candidate list is accepted here, as is any text for the name.
R<WarmupStepSpec> read_step(const json::value& v) {
    TRY(rec, Record::open(v, "WarmupStepSpec", step_keys));
    WarmupStepSpec out;
    TRY(name, rec->required(0));
    TRY(name_text, text(**name));
    out.name = std::move(*name_text);
    TRY(emit, rec->required(1));
    TRY(emit_bytes, boolean(**emit));
    out.emit_bytes = *emit_bytes;
    TRY(cands, rec->required(2));
    TRY(candidates, list<WarmupRequestSpec>(**cands, read_request));
    out.candidates = std::move(*candidates);
    return out;
}

// The kind's name is checked before its steps, so an unknown kind is reported even when the steps
// are bad too.
R<WarmupKindSpec> read_kind(const json::value& v) {
    TRY(rec, Record::open(v, "WarmupKindSpec", kind_keys));
    WarmupKindSpec out;
    TRY(kind, rec->required(0));
    TRY(kind_text, kind_name(**kind));
    out.kind = std::move(*kind_text);
    TRY(steps_value, rec->required(1));
    TRY(steps, list<WarmupStepSpec>(**steps_value, read_step));
    out.steps = std::move(*steps);
    return out;
}

}  // namespace

// A failure deep inside comes out with its text unchanged: it names the value or field at fault
// but not which kind, step or candidate held it. Fields are filled one at a time, and the partly
// filled record is dropped on failure.
core::Result<WarmupJobSpec> read_job_spec(const json::value& v) {
    TRY(rec, Record::open(v, "WarmupJobSpec", job_keys));
    WarmupJobSpec out;
    TRY(playlist, rec->required(0));
    TRY(playlist_id, text(**playlist));
    out.playlist_id = std::move(*playlist_id);
    TRY(force_value, rec->required(1));
    TRY(force, boolean(**force_value));
    out.force = *force;
    TRY(timeout_value, rec->required(2));
    // The full 64-bit range is allowed, 0 included; whoever uses the limit must cope with both
    // ends.
    TRY(timeout, unsigned_int(**timeout_value, std::numeric_limits<std::uint64_t>::max(), "u64"));
    out.timeout_ms = *timeout;
    TRY(kinds_value, rec->required(3));
    TRY(kinds, list<WarmupKindSpec>(**kinds_value, read_kind));
    out.kinds = std::move(*kinds);
    return out;
}

#undef TRY

}  // namespace warmup
