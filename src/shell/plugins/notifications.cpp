/*
 * Shows notices by calling the desktop's notification service over the session bus, and holds back
 * those meant for later. `schedule` stores an entry and starts its timer; on expiry `fire` takes
 * the entry out and posts `show` to the blocking pool. `show` remembers the number the service
 * gave for a page id, so the next notice with that id can replace it. The mutex is held only
 * around table access, never during a bus call, so a slow service does not stall `cancel` or
 * `pending`.
 */
#include "shell/plugins/notifications.hpp"

#include <gio/gio.h>

#include <boost/asio/post.hpp>

#include <algorithm>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

namespace {
constexpr std::string_view log_target = "plim_tv::shell::notification";
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr int call_timeout_ms = 5000;

// Frees the GError when the scope ends; `text` returns a copy, so the message may outlive it.
struct GErrorText {
    GError* e = nullptr;
    ~GErrorText() { g_clear_error(&e); }
    std::string text() const { return e ? e->message : "unknown error"; }
};

// The shared session-bus connection; losing the bus must never end the process.
GDBusConnection* session_bus(std::string& why) {
    GErrorText err;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
    if (!c) {
        why = err.text();
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    // The caller owns this reference and must give it back with g_object_unref.
    return c;
}

// Blocks for at most call_timeout_ms. On success the caller owns the reply and must unref it; on
// failure the result is null and `why` holds the reason. A floating `args` is consumed either way,
// and a reply of another type than `reply` counts as a failure.
GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const GVariantType* reply, std::string& why) {
    GErrorText err;
    GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                              call_timeout_ms, nullptr, &err.e);
    if (!r) why = err.text();
    return r;
}

// A failed query reads as "capability absent", so the caller carries on without it.
bool has_capability(GDBusConnection* c, const char* cap) {
    std::string why;
    GVariant* r = call(c, service, object_path, service, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), why);
    if (!r) return false;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(as)", &it);
    bool found = false;
    const gchar* s = nullptr;
    while (g_variant_iter_loop(it, "&s", &s)) found |= g_strcmp0(s, cap) == 0;
    g_variant_iter_free(it);
    g_variant_unref(r);
    return found;
}

// A path must name an existing regular file. A name may hold only ASCII letters, digits, "-", "_"
// and ".", so "mail-unread" passes while the relative path "icons/a.png" fails on its slash.
bool usable_icon(const std::string& icon) {
    if (icon.empty()) return false;
    if (icon.front() == '/') return g_file_test(icon.c_str(), G_FILE_TEST_IS_REGULAR);
    return std::all_of(icon.begin(), icon.end(), [](char ch) {
        return g_ascii_isalnum(ch) || ch == '-' || ch == '_' || ch == '.';
    });
}
}  // namespace

bool Notifications::service_available() {
    std::string why;
    GDBusConnection* c = session_bus(why);
    if (!c) return false;
    bool ok = false;
    if (GVariant* r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", service), G_VARIANT_TYPE("(b)"), why)) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        ok = owned;
    }
    // With no owner at the moment, the service may still be one the bus can start on demand, so
    // the activatable names are searched too. A failed call on either route counts as a no.
    if (!ok) {
        if (GVariant* r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), why)) {
            GVariantIter* it = nullptr;
            g_variant_get(r, "(as)", &it);
            const gchar* s = nullptr;
            while (g_variant_iter_loop(it, "&s", &s)) ok |= g_strcmp0(s, service) == 0;
            g_variant_iter_free(it);
            g_variant_unref(r);
        }
    }
    g_object_unref(c);
    return ok;
}

core::Status Notifications::show(const Notice& n) {
    std::string why;
    GDBusConnection* c = session_bus(why);
    if (!c) return core::fail("OTHER:no session bus for notifications: " + why);

    // Servers that read markup would swallow "<" and "&" in titles of matches and channels.
    std::string body = n.body;
    // Escaping depends on the server: one without body-markup would display the entities
    // literally. An empty body saves the extra round trip.
    if (!body.empty() && has_capability(c, "body-markup")) {
        gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = escaped;
        g_free(escaped);
    }
    // In the Notify call 0 means "a new notification"; any other value names the one to replace.
    std::uint32_t replaces = 0;
    {
        std::lock_guard lock(mu_);
        if (auto it = shown_.find(n.id); n.id != 0 && it != shown_.end()) replaces = it->second;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    std::string desktop_entry(core::paths::app_identifier);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    std::string app_name(core::paths::product_name);
    // g_variant_new consumes both builders, so they need no clearing. The empty action list adds
    // no buttons, and the final -1 leaves the display time to the service.
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces,
                                   usable_icon(n.icon) ? n.icon.c_str() : "", n.title.c_str(), body.c_str(), &actions,
                                   &hints, -1);
    GVariant* r = call(c, service, object_path, service, "Notify", args, G_VARIANT_TYPE("(u)"), why);
    g_object_unref(c);
    if (!r) {
        core::log::warn(log_target, "[notification] the notification service refused: {}", why);
        return core::fail("OTHER:the notification could not be shown: " + why);
    }
    guint32 server_id = 0;
    g_variant_get(r, "(u)", &server_id);
    g_variant_unref(r);
    // Stored after each success, because the service may answer with a different number than the
    // one passed in `replaces`.
    if (n.id != 0) {
        std::lock_guard lock(mu_);
        shown_[n.id] = server_id;
    }
    return {};
}

void Notifications::schedule(Notice n, Clock::time_point at) {
    auto timer = std::make_shared<asio::system_timer>(core::Runtime::get().io());
    timer->expires_at(at);
    std::uint64_t generation = 0;
    std::int64_t id = n.id;
    {
        std::lock_guard lock(mu_);
        // Cancelling a timer cannot recall a handler already queued with success, so each entry
        // carries its own number. If id 7 is scheduled as generation 1 and then again as 2, a late
        // handler for 1 finds 2 in the table and does nothing.
        generation = next_generation_++;
        if (auto it = pending_.find(id); it != pending_.end()) it->second.timer->cancel();
        pending_[id] = Entry{Pending{std::move(n), at}, timer, generation};
    }
    timer->async_wait([this, id, generation](const boost::system::error_code& ec) {
        if (ec) return;  // cancelled
        fire(id, generation);
    });
}

void Notifications::fire(std::int64_t id, std::uint64_t generation) {
    Notice n;
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(id);
        if (it == pending_.end() || it->second.generation != generation) return;  // cancelled or replaced
        n = it->second.what.notice;
        pending_.erase(it);
    }
    // `show` blocks on the bus and would hold up other timers and I/O if it ran on the io_context.
    // The notice was copied out of the table, so the erased entry is no longer needed.
    asio::post(core::Runtime::get().blocking(), [this, n = std::move(n)] {
        if (auto st = show(n); !st)
            core::log::warn(log_target, "[notification] scheduled notification {} not shown: {}", n.id, st.error());
    });
}

int Notifications::cancel(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(mu_);
    int n = 0;
    // Unknown ids are skipped, and an id listed twice counts once, since its first occurrence
    // removes the entry.
    for (auto id : ids) {
        auto it = pending_.find(id);
        if (it == pending_.end()) continue;
        it->second.timer->cancel();
        pending_.erase(it);
        ++n;
    }
    return n;
}

// Returns copies in ascending id order, not by due time; they stay valid when the table changes
// afterwards.
std::vector<Notifications::Pending> Notifications::pending() {
    std::lock_guard lock(mu_);
    std::vector<Pending> out;
    for (const auto& [id, e] : pending_) out.push_back(e.what);
    return out;
}

}  // namespace shell::plugins
