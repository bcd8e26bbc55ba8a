/*
 * Puts the icon and menu in the tray and lets the main window hide there instead of closing.
 * install registers the shared setting, builds the menu, checks the image and then tries the icon;
 * only the last of these may fail without ending start-up. A menu choice travels from the GTK
 * signal through route_menu_id to toggling, navigating or exiting. A close request hides the
 * window only while the setting is on and the tray host reports the icon as connected.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <atomic>

#include "core/atomic_file.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/app.hpp"
#include "tray/commands.hpp"
#include "tray/icon.hpp"
#include "tray/indicator.hpp"
#include "tray/menu.hpp"

namespace tray {

namespace {

constexpr std::string_view log_target = "plim_tv::tray";
constexpr const char* icon_name = "plim-tv-tray";

// The icon and what the close handler needs, alive for the whole run (main thread only).
struct Installed {
    // Owns the icon: replacing or resetting this pointer disconnects the signal and releases the
    // indicator object.
    std::unique_ptr<Indicator> indicator;
    // Whether a tray host shows the icon now; without one a hidden window could not come back.
    std::shared_ptr<std::atomic<bool>> host_connected = std::make_shared<std::atomic<bool>>(false);
};
Installed& installed() {
    static Installed i;
    return i;
}

// `id` is the pointer build_menu attached to the item. It is read up to its terminating zero, so a
// table id must be a whole string literal, not a slice of a longer one.
void on_menu_item(GtkMenuItem*, gpointer id) { handle_tray_menu(shell::Application::get(), static_cast<const char*>(id)); }

core::Result<GtkMenu*> build_menu() {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return core::fail("cannot create the tray menu");
    GtkAccelGroup* accels = gtk_accel_group_new();
    for (const auto& e : menu_entries()) {
        GtkWidget* item = e.id.empty() ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(std::string(e.text).c_str());
        if (!item) {
            g_object_unref(accels);
            gtk_widget_destroy(menu);
            return core::fail("cannot create the tray menu entry '" + std::string(e.id) + "'");
        }
        if (!e.id.empty()) {
            // The ids are literals of the constant table, alive for the whole run.
            g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), const_cast<char*>(e.id.data()));
        }
        // Only this exact accelerator text is understood; another text in the table would add no
        // shortcut. It is bound to Ctrl+Q and shown beside the label.
        if (e.accelerator == "CmdOrCtrl+Q")
            gtk_widget_add_accelerator(item, "activate", accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    // The menu holds its own reference to the group by now, so the local one can go.
    g_object_unref(accels);
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

core::Status check_icon_decodes(std::span<const unsigned char> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return core::fail("no PNG loader for the tray icon");
    GError* err = nullptr;
    // The order matters: closing tells the loader that no more data follows, and only then is the
    // decoded image asked for. The chain stops at the first failure, which keeps that step's error
    // in `err`.
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) && gdk_pixbuf_loader_close(loader, &err) &&
              gdk_pixbuf_loader_get_pixbuf(loader);
    if (!ok && !err) gdk_pixbuf_loader_close(loader, nullptr);
    // The message is copied before g_clear_error frees it.
    std::string why = err ? err->message : "the image did not decode";
    g_clear_error(&err);
    g_object_unref(loader);
    if (!ok) return core::fail("cannot decode the tray icon: " + why);
    return {};
}

// Writes the icon where the tray host can read it by name.
core::Result<std::filesystem::path> write_icon(std::span<const unsigned char> png) {
    auto cache = core::paths::cache_dir();
    if (!cache) return core::fail("no cache directory for the tray icon");
    auto dir = *cache / "tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::fail(ec.message());
    // The file name is the icon name plus ".png", because the indicator receives the directory and
    // the bare name separately. Changing one without the other would leave the host unable to find
    // the image.
    auto st = core::write_file_atomic(dir / (std::string(icon_name) + ".png"),
                                      std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!st) return core::fail(st.error());
    return dir;
}

core::Status build_icon(GtkMenu* menu) {
    // The host is checked first, so without one no file is written and no indicator is made. The
    // check waits on the session bus and holds up the calling thread meanwhile.
    auto host = tray_host_present();
    if (!host) return core::fail(host.error());
    if (!*host) return core::fail("no tray host (StatusNotifierWatcher) on the session bus");
    auto dir = write_icon(icon_png());
    if (!dir) return core::fail(dir.error());
    auto& inst = installed();
    // Set once the tray host has taken the icon (the indicator reports it), not before.
    auto connected = inst.host_connected;
    // The callback captures the shared flag itself, so it does not depend on the Installed object.
    // The close handler reads the same flag.
    auto ind = Indicator::create({"main", *dir, icon_name, std::string(core::paths::product_name), menu,
                                  [connected](bool on) { connected->store(on); }});
    if (!ind) return core::fail(ind.error());
    inst.indicator = std::move(*ind);
    return {};
}

}  // namespace

struct CloseToTrayState {
    std::atomic<bool> enabled{true};
    // Set once the tray icon exists; without it a close always quits, whatever `enabled` says.
    std::atomic<bool> icon{false};
};

core::Status install(shell::Application& app) {
    auto flag = std::make_shared<CloseToTrayState>();
    // Registered before any step that can fail. When the tray is unavailable the state still
    // exists, with `icon` false, and set_close_to_tray can refuse with a proper message.
    app.manage(flag, "tray::CloseToTrayState");

    auto menu = build_menu();
    if (!menu) return core::fail(menu.error());
    if (auto st = check_icon_decodes(icon_png()); !st) return st;

    if (auto st = build_icon(*menu); !st) {
        // A desktop without a tray is no reason to stop the program, so this returns success. No
        // close handler is set on this path, and `icon` stays false.
        core::log::warn(log_target, "[tray] tray icon unavailable, close-to-tray disabled: {}", st.error());
        return {};
    }
    flag->icon.store(true);
    if (app.window("main")) {
        auto connected = installed().host_connected;
        // The handler owns shares of both flags, so they outlive install, and it reads them anew
        // at each request. With `enabled` true but the host gone, `hide_instead` is false and the
        // window closes instead of hiding where nobody could bring it back.
        app.set_close_handler([flag, connected](shell::Window& w) {
            if (w.label() != "main") return true;
            return handle_main_window_close(w, flag->enabled.load() && connected->load());
        });
    }
    return {};
}

bool handle_main_window_close(shell::Window& window, bool hide_instead) {
    if (!hide_instead) return true;
    window.hide();
    core::events::emit("qz:tray:hidden-to-tray", nullptr);
    return false;
}

void toggle_main_window(shell::Application& app) {
    shell::Window* w = app.window("main");
    if (!w) return;
    // Both conditions are needed: a minimised window may still count as visible, and choosing the
    // entry should then restore it, not hide it.
    if (w->visible() && !w->minimized()) {
        w->hide();
        return;
    }
    gtk_window_deiconify(w->gtk());
    w->show();
    w->focus();
}

void navigate(shell::Application& app, const std::string& path) {
    if (shell::Window* w = app.window("main")) {
        gtk_window_deiconify(w->gtk());
        w->show();
        w->focus();
    }
    // Sent even when there is no main window to raise.
    core::events::emit("qz:tray:navigate", boost::json::value(path));
}

void handle_tray_menu(shell::Application& app, std::string_view id) {
    auto action = route_menu_id(id);
    switch (action.kind) {
        case MenuAction::navigate: navigate(app, action.path); break;
        case MenuAction::quit: app.exit(0); break;
        case MenuAction::toggle: toggle_main_window(app); break;
        case MenuAction::none: break;
    }
}

core::CmdResult set_close_to_tray(CloseToTrayState& state, bool enabled) {
    // Accepting "on" without an icon would tell the page the window hides to a tray that is not
    // there, while closing it quits.
    if (enabled && !state.icon.load())
        return core::fail(core::cmd_error(core::code::other, "no tray icon: closing the window quits the app"));
    // Takes effect at the next close request. Turning the setting off is accepted with or without
    // an icon.
    state.enabled.store(enabled);
    return boost::json::value(nullptr);
}

}  // namespace tray
