// Reading the job request of warmup_start (see core/json_record.hpp for the record forms).
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "warmup/commands.hpp"

namespace warmup {

namespace json = boost::json;
using namespace core::json_record;

namespace {

template <class T>
using R = core::Result<T>;

// A value that is not a string keeps the error `text` gave it; the variant message is only for
// strings outside the three names. The comparison is exact, so `Live` is refused.
R<std::string> kind_name(const json::value& v) {
    auto s = text(v);
    if (!s) return s;
    if (*s == "live" || *s == "vod" || *s == "series") return s;
    return core::fail(fmt::format("unknown variant `{}`, expected one of `live`, `vod`, `series`", *s));
}

// A required field read by `read`.
template <class F>
auto field(const Record& rec, std::size_t i, F read) -> decltype(read(std::declval<const json::value&>())) {
    // `rec.required(i)` yields a pointer inside a result, hence the double dereference. The return
    // type is that of `read`, so one helper serves strings, booleans, numbers and lists, and the
    // error moves into that type unchanged.
    auto v = rec.required(i);
    if (!v) return core::fail(std::move(v.error()));
    return read(**v);
}

// The result stays 64 bits wide. The bound passed here is what makes the later cast to 32 bits in
// `read_request` lossless.
R<std::uint64_t> u32(const json::value& v) { return unsigned_int(v, std::numeric_limits<std::uint32_t>::max(), "u32"); }
R<std::uint64_t> u64(const json::value& v) { return unsigned_int(v, std::numeric_limits<std::uint64_t>::max(), "u64"); }

// Fields are addressed by index in these arrays: in `read_request`, 0 is `url` and 3 is
// `mirrorIndex`. Reordering a list means changing the indices in its reader as well.
constexpr std::array<std::string_view, 4> request_keys = {"url", "authorization", "userAgent", "mirrorIndex"};
constexpr std::array<std::string_view, 3> step_keys = {"name", "emitBytes", "candidates"};
constexpr std::array<std::string_view, 2> kind_keys = {"kind", "steps"};
constexpr std::array<std::string_view, 4> job_keys = {"playlistId", "force", "timeoutMs", "kinds"};

// Fields are read in key order and the first failure is returned at once, so a request with
// several bad fields reports the earliest one.
R<WarmupRequestSpec> read_request(const json::value& v) {
    auto rec = Record::open(v, "WarmupRequestSpec", request_keys);
    if (!rec) return core::fail(std::move(rec.error()));
    auto url = field(*rec, 0, text);
    if (!url) return core::fail(std::move(url.error()));
    auto auth = optional_text(rec->optional(1));
    if (!auth) return core::fail(std::move(auth.error()));
    auto ua = optional_text(rec->optional(2));
    if (!ua) return core::fail(std::move(ua.error()));
    auto mirror = field(*rec, 3, u32);
    if (!mirror) return core::fail(std::move(mirror.error()));
    // The braces fill the struct in its declaration order, so this list must follow that order.
    // They also forbid an implicit narrowing, which is why the cast is spelled out.
    return WarmupRequestSpec{std::move(*url), std::move(*auth), std::move(*ua), static_cast<std::uint32_t>(*mirror)};
}

R<WarmupStepSpec> read_step(const json::value& v) {
    auto rec = Record::open(v, "WarmupStepSpec", step_keys);
    if (!rec) return core::fail(std::move(rec.error()));
    auto name = field(*rec, 0, text);
    if (!name) return core::fail(std::move(name.error()));
    auto emit_bytes = field(*rec, 1, boolean);
    if (!emit_bytes) return core::fail(std::move(emit_bytes.error()));
    // `field` calls its reader with a single value, while `list` also needs the element type and
    // an element reader; the lambda binds those two.
    auto candidates = field(*rec, 2, [](const json::value& c) { return list<WarmupRequestSpec>(c, read_request); });
    if (!candidates) return core::fail(std::move(candidates.error()));
    return WarmupStepSpec{std::move(*name), *emit_bytes, std::move(*candidates)};
}

R<WarmupKindSpec> read_kind(const json::value& v) {
    auto rec = Record::open(v, "WarmupKindSpec", kind_keys);
    if (!rec) return core::fail(std::move(rec.error()));
    auto kind = field(*rec, 0, kind_name);
    if (!kind) return core::fail(std::move(kind.error()));
    auto steps = field(*rec, 1, [](const json::value& s) { return list<WarmupStepSpec>(s, read_step); });
    if (!steps) return core::fail(std::move(steps.error()));
    return WarmupKindSpec{std::move(*kind), std::move(*steps)};
}

}  // namespace

// Reading descends from job to kinds, steps and candidates, each level handing its failure up as
// it is. A `timeoutMs` of 0 is not refused here.
core::Result<WarmupJobSpec> read_job_spec(const json::value& v) {
    auto rec = Record::open(v, "WarmupJobSpec", job_keys);
    if (!rec) return core::fail(std::move(rec.error()));
    auto playlist_id = field(*rec, 0, text);
    if (!playlist_id) return core::fail(std::move(playlist_id.error()));
    auto force = field(*rec, 1, boolean);
    if (!force) return core::fail(std::move(force.error()));
    auto timeout = field(*rec, 2, u64);
    if (!timeout) return core::fail(std::move(timeout.error()));
    auto kinds = field(*rec, 3, [](const json::value& k) { return list<WarmupKindSpec>(k, read_kind); });
    if (!kinds) return core::fail(std::move(kinds.error()));
    return WarmupJobSpec{std::move(*playlist_id), *force, *timeout, std::move(*kinds)};
}

}  // namespace warmup
