/*
 * Draws the tray icon through a library opened at run time and asks the session bus whether a tray
 * host exists. Indicator::create resolves four functions, builds the library's object, gives it
 * title, menu and status, then connects the host's connection signal to a callback stored in the
 * Indicator. The destructor undoes that connection before it drops the object.
 */
#include "tray/indicator.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

namespace tray {

namespace {

// The few entry points used, as the library declares them.
struct Api {
    // dlsym returns untyped addresses, so the compiler cannot check these signatures; each has to
    // match the library's own declaration.
    void* (*create)(const char* id, const char* icon_name, int category, const char* icon_theme_path) = nullptr;
    void (*set_status)(void* self, int status) = nullptr;
    void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
    void (*set_title)(void* self, const char* title) = nullptr;
};
constexpr int category_application_status = 0;
constexpr int status_active = 1;

core::Result<Api> load_api() {
    // The handle is kept for later calls and not closed, as the resolved functions live in it. If
    // both names fail it stays null, and the next call tries again.
    static void* lib = nullptr;
    std::string why;
    if (!lib) {
        for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
            lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (lib) break;
            // Both failures are collected, joined by "; ", so the final message explains each name
            // tried.
            if (const char* e = ::dlerror()) why += (why.empty() ? "" : "; ") + std::string(e);
        }
    }
    if (!lib) return core::fail("cannot load the application-indicator library: " + why);
    Api api;
    api.create = reinterpret_cast<decltype(api.create)>(::dlsym(lib, "app_indicator_new_with_path"));
    api.set_status = reinterpret_cast<decltype(api.set_status)>(::dlsym(lib, "app_indicator_set_status"));
    api.set_menu = reinterpret_cast<decltype(api.set_menu)>(::dlsym(lib, "app_indicator_set_menu"));
    api.set_title = reinterpret_cast<decltype(api.set_title)>(::dlsym(lib, "app_indicator_set_title"));
    if (!api.create || !api.set_status || !api.set_menu || !api.set_title)
        return core::fail("the application-indicator library lacks an expected function");
    return api;
}

void connection_changed(GObject*, gboolean connected, gpointer self) {
    auto* cb = static_cast<std::function<void(bool)>*>(self);
    // An empty callback is skipped, since calling an empty std::function throws.
    if (*cb) (*cb)(connected != FALSE);
}

}  // namespace

core::Result<std::unique_ptr<Indicator>> Indicator::create(Spec spec) {
    auto api = load_api();
    if (!api) return core::fail(api.error());
    std::unique_ptr<Indicator> ind(new Indicator);
    // The callback must reach its final place before the signal is connected, because the signal
    // keeps the address of this member. Returning the unique_ptr moves only the pointer, so the
    // address stays valid.
    ind->on_connection_ = std::move(spec.on_connection);
    ind->object_ = api->create(spec.id.c_str(), spec.icon_name.c_str(), category_application_status,
                               spec.icon_dir.c_str());
    if (!ind->object_) return core::fail("the application indicator could not be created");
    api->set_title(ind->object_, spec.title.c_str());
    api->set_menu(ind->object_, spec.menu);
    api->set_status(ind->object_, status_active);
    g_signal_connect(G_OBJECT(ind->object_), "connection-changed", G_CALLBACK(connection_changed), &ind->on_connection_);
    return ind;
}

Indicator::~Indicator() {
    if (object_) {
        // Matches the handler by the same address that was passed on connecting. Others may still
        // hold the object after our reference goes, and a later signal would then call into a
        // destroyed member.
        g_signal_handlers_disconnect_by_data(G_OBJECT(object_), &on_connection_);
        g_object_unref(G_OBJECT(object_));
    }
}

core::Result<bool> tray_host_present() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        std::string why = err ? err->message : "no session bus";
        g_clear_error(&err);
        return core::fail(why);
    }
    // Blocks the calling thread, for at most 2000 ms, until the bus answers.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        std::string why = err ? err->message : "no answer from the session bus";
        g_clear_error(&err);
        return core::fail(why);
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace tray
