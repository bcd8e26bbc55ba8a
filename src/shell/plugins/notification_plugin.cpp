/*
 * Exposes desktop notifications to pages: asking whether they can be shown, showing one now or
 * later, cancelling, and listing what is pending. The handlers check and convert the JSON
 * arguments, then hand over to one shared Notifications object. Calls that wait on the bus go
 * through core::run_blocking, so the coroutine is suspended instead of holding its thread.
 * Scheduling, cancelling and listing only touch tables and timers and are called directly.
 */
#include <boost/json.hpp>

#include <cmath>

#include "core/args.hpp"
#include "core/runtime.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/notifications.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;
using boost::asio::awaitable;

core::Result<Notice> read_notice(const core::Args& a) {
    Notice n;
    auto title = a.text("title");
    if (!title) return core::fail(title.error());
    n.title = std::move(*title);
    auto body = a.opt_text("body");
    if (!body) return core::fail(body.error());
    n.body = body->value_or("");
    auto icon = a.opt_text("icon");
    if (!icon) return core::fail(icon.error());
    n.icon = icon->value_or("");
    auto id = a.opt_i64("id");
    if (!id) return core::fail(id.error());
    // A notice without an id gets 0, which `show` takes as "not tracked": it neither replaces an
    // earlier notice nor is remembered for later.
    n.id = id->value_or(0);
    return n;
}

json::value describe(const Notifications::Pending& p) {
    // Counted in whole milliseconds since the epoch, the same unit in which "notify" takes `at`.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.at.time_since_epoch()).count();
    return json::object{{"id", p.notice.id}, {"title", p.notice.title}, {"body", p.notice.body}, {"at", ms}};
}

// "notification": desktop notifications. There is no permission to ask for on this desktop:
// permission stands for "a notification service is there to show them".
class NotificationPlugin : public Plugin {
public:
    NotificationPlugin() : Plugin("notification") {
        on_async("is_permission_granted", [this](const core::Args&, const std::string&) -> awaitable<core::CmdResult> {
            bool ok = co_await core::run_blocking([this] { return notes_.service_available(); });
            co_return json::value(ok);
        });
        // One handler serves both commands below, so requesting the permission gives the same
        // answer as reading its state and prompts nobody.
        auto state = [this](const core::Args&, const std::string&) -> awaitable<core::CmdResult> {
            bool ok = co_await core::run_blocking([this] { return notes_.service_available(); });
            co_return json::value(ok ? "granted" : "denied");
        };
        on_async("request_permission", state);
        on_async("permission_state", state);

        // {title, body?, icon?, id?, at?}: `at` (ms since the epoch) shows it at that time instead.
        on_async("notify", [this](const core::Args& a, const std::string&) -> awaitable<core::CmdResult> {
            auto n = read_notice(a);
            if (!n) co_return core::fail(n.error());
            // An explicit null counts as absent, so {title, at: null} is shown immediately.
            if (const auto* at = a.object().if_contains("at"); at && !at->is_null()) {
                auto when = a.number("at");
                if (!when || !std::isfinite(*when) || *when < 0 || *when > 253402300799999.0) co_return core::fail(a.error("at", "expected a time in ms"));
                // Pending notices are keyed by id and cancelled by it. Since 0 stands for "no id",
                // an explicit 0 is refused here as well.
                if (n->id == 0) co_return core::fail(a.error("id", "a scheduled notification needs an id"));
                auto tp = Notifications::Clock::time_point(
                    std::chrono::duration_cast<Notifications::Clock::duration>(
                        std::chrono::duration<double, std::milli>(*when)));
                // This returns once the timer is set, so the page's null answer means "scheduled",
                // not "shown"; a later failure only reaches the log.
                notes_.schedule(std::move(*n), tp);
                co_return json::value(nullptr);
            }
            const Notice& note = *n;  // lives in this frame across the await
            auto st = co_await core::run_blocking([this, &note] { return notes_.show(note); });
            if (!st) co_return core::fail(st.error());
            co_return json::value(nullptr);
        });

        // {ids: [id, ...]}: drops pending scheduled notifications; answers how many were pending.
        on_sync("cancel", [this](const core::Args& a) -> core::CmdResult {
            const auto* v = a.object().if_contains("ids");
            if (!v || !v->is_array()) return core::fail(a.error("ids", "expected an array of ids"));
            // The whole list is read before anything is cancelled, so one bad element, such as 3.5
            // or "3" in [1, 3.5], leaves every notice pending. An empty list is valid and answers
            // 0.
            std::vector<std::int64_t> ids;
            for (const auto& id : v->get_array()) {
                if (!id.is_int64()) return core::fail(a.error("ids", "expected integer ids"));
                ids.push_back(id.get_int64());
            }
            return json::value(notes_.cancel(ids));
        });
        on_sync("get_pending", [this](const core::Args&) -> core::CmdResult {
            json::array out;
            for (const auto& p : notes_.pending()) out.push_back(describe(p));
            return json::value(std::move(out));
        });
    }

private:
    // The handlers reach this through a captured `this`, so the plugin must outlive every call
    // still running.
    Notifications notes_;
};
}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::plugins
