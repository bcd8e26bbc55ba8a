/*
 * Lets a page query and control a window through commands registered in the plugin's constructor.
 * The handlers keep no state: each acts on the Window it is handed, through that class where it
 * offers the operation and through GTK directly otherwise. Queries answer with a JSON value,
 * actions with null, and the two drag commands can also fail.
 */
#include <gtk/gtk.h>

#include <boost/json.hpp>

#include "core/args.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/window.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;

core::CmdResult ok() { return json::value(nullptr); }

class WindowPlugin : public Plugin {
public:
    WindowPlugin() : Plugin("window") {
        on_main("is_maximized", [](const core::Args&, Window& w) -> core::CmdResult { return json::value(w.maximized()); });
        on_main("is_fullscreen", [](const core::Args&, Window& w) -> core::CmdResult { return json::value(w.fullscreen()); });
        on_main("is_minimized", [](const core::Args&, Window& w) -> core::CmdResult { return json::value(w.minimized()); });
        on_main("is_visible", [](const core::Args&, Window& w) -> core::CmdResult { return json::value(w.visible()); });
        on_main("is_focused", [](const core::Args&, Window& w) -> core::CmdResult {
            // gboolean is an int, so the comparison is what makes the answer a JSON true or false
            // rather than a number.
            return json::value(gtk_window_is_active(w.gtk()) == TRUE);
        });
        on_main("is_decorated", [](const core::Args&, Window& w) -> core::CmdResult {
            return json::value(gtk_window_get_decorated(w.gtk()) == TRUE);
        });
        on_main("minimize", [](const core::Args&, Window& w) -> core::CmdResult {
            w.minimize();
            return ok();
        });
        // One handler without captures serves both command names below, so they cannot drift
        // apart.
        auto toggle = [](const core::Args&, Window& w) -> core::CmdResult {
            w.toggle_maximize();
            return ok();
        };
        on_main("toggle_maximize", toggle);
        on_main("internal_toggle_maximize", toggle);
        on_main("close", [](const core::Args&, Window& w) -> core::CmdResult {
            w.close();
            return ok();
        });
        on_main("start_dragging", [](const core::Args&, Window& w) -> core::CmdResult {
            // A false result means that no drag was started, and the page gets an error instead of
            // a silent null.
            if (!w.start_dragging()) return core::fail(std::string("OTHER:no pointer to drag with"));
            return ok();
        });
        on_main("start_resize_dragging", [](const core::Args& a, Window& w) -> core::CmdResult {
            const auto* d = a.object().if_contains("direction");
            // The type is checked first because get_string needs a value that holds a string.
            // Which direction names are valid is decided by the window, whose refusal is reported
            // with the name given.
            if (!d || !d->is_string())
                return core::fail(std::string("invalid argument 'direction': expected a string"));
            if (!w.start_resize_dragging(d->get_string()))
                return core::fail("OTHER:unknown resize direction '" + std::string(d->get_string()) + "'");
            return ok();
        });
        on_main("inner_size", [](const core::Args&, Window& w) -> core::CmdResult {
            int width = 0, height = 0;
            // GTK reports application pixels, not device pixels: with a scale factor of 2, a
            // result of 800 by 600 covers 1600 by 1200 on the screen.
            gtk_window_get_size(w.gtk(), &width, &height);
            return json::value(json::object{{"width", width}, {"height", height}});
        });
        on_main("scale_factor", [](const core::Args&, Window& w) -> core::CmdResult {
            return json::value(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk())));
        });
        on_main("title", [](const core::Args&, Window& w) -> core::CmdResult {
            const char* t = gtk_window_get_title(w.gtk());
            // GTK returns null for a window whose title was never set; the page then gets an empty
            // string.
            return json::value(t ? t : "");
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_window() { return std::make_unique<WindowPlugin>(); }

}  // namespace shell::plugins
