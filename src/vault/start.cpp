// vault_start and the reader of its record.
#include "vault/commands.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "vault/device_key.hpp"
#include "vault/download.hpp"
#include "vault/jobs.hpp"
#include "vault/vault_dir.hpp"

namespace vault {

namespace json = boost::json;

namespace {

// id and url are dereferenced at once and must not be null, while ua and free may be null for an
// absent field. Fields are read in order, so the first bad one is the one reported.
core::Result<StartSpec> from_fields(const json::value* id, const json::value* url, const json::value* ua,
                                    const json::value* free) {
    StartSpec spec;
    auto i = core::json_record::text(*id);
    if (!i) return core::fail(i.error());
    auto u = core::json_record::text(*url);
    if (!u) return core::fail(u.error());
    auto a = core::json_record::optional_text(ua);
    if (!a) return core::fail(a.error());
    auto f = core::json_record::optional_u64(free);
    if (!f) return core::fail(f.error());
    return StartSpec{std::move(*i), std::move(*u), std::move(*a), *f};
}

}  // namespace

// Accepts the record as an array of exactly four values in the order id, url, user agent, free
// bytes, or as an object with named fields.
core::Result<StartSpec> read_start_spec(const json::value& value) {
    if (value.is_array()) {
        const auto& a = value.get_array();
        if (a.size() != 4) return core::fail(fmt::format("invalid length {}, expected 4 elements", a.size()));
        return from_fields(&a[0], &a[1], &a[2], &a[3]);
    }
    if (!value.is_object()) return core::fail(fmt::format("invalid type: {}, expected struct StartSpec", core::text::describe_json(value)));
    const auto& o = value.get_object();
    // Ensures that the two lookups below cannot return null. It also means that a missing url is
    // reported before an id of the wrong type.
    for (std::string_view required : {"id", "url"})
        if (!o.contains(required)) return core::fail(fmt::format("missing field `{}`", required));
    return from_fields(o.if_contains("id"), o.if_contains("url"), o.if_contains("userAgent"), o.if_contains("freeBytes"));
}

boost::asio::awaitable<core::CmdResult> vault_start(StartSpec spec) {
    auto path = container_path(spec.id);
    if (!path) co_return core::fail(path.error());
    auto key = device_key();
    if (!key) co_return core::fail(key.error());
    // Awaited before the registry mutex is taken, so the lock is never held across a suspension.
    co_await wait_for_stop(spec.id);
    Job job;
    {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        // Starting an id that is already registered succeeds and changes nothing. The test and the
        // insertion share one lock, so of two simultaneous starts only one spawns a task.
        if (r.jobs.contains(spec.id)) co_return json::value(nullptr);
        job.turn = take_turn();
        r.jobs.emplace(spec.id, job);
    }
    auto dir = path->parent_path();
    note_activity(dir);
    // The spec is moved away here, so every use of its id has to come earlier. The command answers
    // without waiting for the download to end.
    spawn_download_task(TaskInputs{std::move(spec), *path, dir, *key, job});
    co_return json::value(nullptr);
}

}  // namespace vault
