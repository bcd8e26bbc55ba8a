/*
 * Puts the main window back where it was and records its later changes. Window signals update a
 * tracked copy and restart a short timer; when that fires, the state is gathered, compared with
 * the last one handed over for saving and, if different, serialized here and written on the
 * runtime's blocking executor. Sequence numbers keep a late background write from replacing a
 * newer state. At shutdown the timer is cancelled and an unsaved change is written directly,
 * before the call returns.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/args.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/window_geometry.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr std::string_view log_target = "plim_tv::shell::window_state";
constexpr const char* file_name = ".window-state.json";
constexpr guint save_delay_ms = 500;

std::optional<fs::path> state_file() {
    auto dir = core::paths::config_dir();
    if (!dir) return std::nullopt;
    return *dir / file_name;
}

// An unknown directory, an unopenable file and invalid JSON all give an empty map, which callers
// treat as "nothing saved". Only the JSON case is logged; an empty file counts as invalid JSON
// too.
WindowGeometries read_state() {
    auto file = state_file();
    if (!file) return {};
    int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) {
        core::log::warn(log_target, "[window] {} is not valid JSON; the window opens at its default place",
                        file->string());
        return {};
    }
    return geometries_from_json(v);
}

std::mutex write_mu;             // one writer of the file at a time
std::uint64_t written_seq = 0;   // guarded by write_mu: the newest state written
std::atomic<std::uint64_t> next_seq{1};

// Writes the state numbered `seq` unless a newer one was written already.
core::Status write_state(const std::string& text, std::uint64_t seq = next_seq++) {
    auto file = state_file();
    if (!file) return core::fail(std::string("the configuration directory is unknown"));
    std::lock_guard lock(write_mu);
    // The lock spans this test and the file write, so the order holds across threads. Example: a
    // queued save holds number 5, shutdown takes 6 and writes first; when 5 runs, 5 < 6 and it
    // returns success without touching the file. The default argument draws its number at the
    // call, so a direct write outranks saves queued earlier.
    if (seq < written_seq) return {};
    written_seq = seq;
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    return core::write_file_atomic(*file, text);
}

// Whether a saved rectangle still shows on one of the monitors (at least 64 × 64 of it).
bool on_some_monitor(GtkWindow* window, const WindowGeometry& g) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        // Overlap along one axis, negative when the two are apart. With a work area from 0 to
        // 1920, a window 800 wide at x 1800 gives 1920 - 1800 = 120 and passes; at x 1900 it gives
        // 20 and fails; at x 2000 it gives -80.
        int w = std::min(g.x + g.width, area.x + area.width) - std::max(g.x, area.x);
        int h = std::min(g.y + g.height, area.y + area.height) - std::max(g.y, area.y);
        if (w >= 64 && h >= 64) return true;
    }
    return false;
}

// "window-state": keeps the main window's size, position, maximized, fullscreen and decoration
// state in ".window-state.json" of the configuration directory and puts them back when the
// window is built, before it is first shown. Visibility is never kept. Main thread only.
class WindowStatePlugin : public Plugin {
public:
    WindowStatePlugin() : Plugin("window-state") {
        on_main("filename", [](const core::Args&, Window&) -> core::CmdResult {
            return json::value(file_name);
        });
        on_main("save_window_state", [this](const core::Args&, Window&) -> core::CmdResult {
            // Written on the calling thread, so the page gets its answer after the attempt and
            // learns of a failure.
            if (auto st = write_state(json::serialize(to_json(collect()))); !st)
                return core::fail("OTHER:cannot save the window state: " + st.error());
            return json::value(nullptr);
        });
        on_main("restore_state", [this](const core::Args& a, Window& caller) -> core::CmdResult {
            auto label = a.opt_text("label");
            // The outer result fails on a bad argument; an empty inner value means no label was
            // given, and then the calling window is restored.
            if (!label) return core::fail(label.error());
            Window* w = label->has_value() ? Application::get().window(**label) : &caller;
            if (!w) return core::fail("NOT_FOUND:no window labelled '" + **label + "'");
            // Read from the file, not from the tracked copy, so a change still waiting for the
            // timer is not in it. A window without an entry stays as it is and the command still
            // succeeds.
            auto saved = read_state();
            if (auto it = saved.find(w->label()); it != saved.end()) apply(*w, it->second);
            return json::value(nullptr);
        });
    }

    void window_created(Window& w) override {
        if (w.label() != "main") return;
        auto saved = read_state();
        Tracked t;
        if (auto it = saved.find(w.label()); it != saved.end()) {
            apply(w, it->second);
            t.geometry = it->second;
        } else {
            // Without a saved entry only the size is taken from the window; the position keeps its
            // default until a configure event supplies it.
            int width = 0, height = 0;
            gtk_window_get_size(w.gtk(), &width, &height);
            t.geometry.width = width;
            t.geometry.height = height;
        }
        t.saved = t.geometry;
        // Stored before the signals are connected, because the handlers look the entry up and
        // ignore a window that has none.
        tracked_[w.label()] = t;
        g_signal_connect(w.gtk(), "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(w.gtk(), "window-state-event", G_CALLBACK(on_window_state), this);
        g_signal_connect(w.view(), "enter-fullscreen", G_CALLBACK(on_element_fullscreen), this);
        g_signal_connect(w.view(), "leave-fullscreen", G_CALLBACK(on_element_fullscreen_left), this);
    }

    void shutdown(Application&) override {
        // The timer's callback uses this plugin, so it must not fire after shutdown; the
        // comparison below picks up whatever it would have saved.
        if (save_source_) {
            g_source_remove(save_source_);
            save_source_ = 0;
        }
        auto now = collect();
        bool changed = false;
        for (const auto& [label, g] : now) changed |= !(tracked_[label].saved == g);
        if (!changed) return;
        if (auto st = write_state(json::serialize(to_json(now))); !st)
            core::log::warn(log_target, "[window] cannot save the window state: {}", st.error());
    }

private:
    struct Tracked {
        WindowGeometry geometry;  // the current state, kept up to date from the window's signals
        WindowGeometry saved;     // what the file holds
        bool element_fullscreen = false;  // a page element (the player) made the window fullscreen
    };

    // Matches the window as well as its web view, since size and state signals come from the first
    // and element fullscreen signals from the second. Null means the widget belongs to no tracked
    // window. The pointer stays valid while the entry exists, as map nodes do not move.
    static Tracked* find(gpointer self, GtkWidget* widget) {
        auto* plugin = static_cast<WindowStatePlugin*>(self);
        for (auto& [label, t] : plugin->tracked_) {
            Window* w = Application::get().window(label);
            if (w && (GTK_WIDGET(w->gtk()) == widget || GTK_WIDGET(w->view()) == widget)) return &t;
        }
        return nullptr;
    }

    static void apply(Window& w, const WindowGeometry& g) {
        GtkWindow* win = w.gtk();
        gtk_window_resize(win, g.width, g.height);
        // A position on a monitor that is gone is skipped, leaving placement to the window
        // manager; the saved size applies either way.
        if (on_some_monitor(win, g)) {
            gtk_window_set_position(win, GTK_WIN_POS_NONE);
            gtk_window_move(win, g.x, g.y);
        }
        gtk_window_set_decorated(win, g.decorated);
        // Both directions are requested because the restore command can reach a window that is
        // already maximized or fullscreen when the saved state is neither.
        if (g.maximized) gtk_window_maximize(win);
        else gtk_window_unmaximize(win);
        if (g.fullscreen) gtk_window_fullscreen(win);
        else gtk_window_unfullscreen(win);
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
        Tracked* t = find(self, widget);
        if (!t || !gtk_widget_get_mapped(widget)) return FALSE;
        GtkWindow* win = GTK_WINDOW(widget);
        // Example: a 1200 × 800 window maximized to 1920 × 1080 keeps 1200 × 800 here, beside the
        // maximized flag, so both can be restored.
        GdkWindowState st = gdk_window_get_state(gtk_widget_get_window(widget));
        // The normal size and place are kept while maximized or fullscreen, to go back to.
        if (!(st & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED))) {
            gtk_window_get_position(win, &t->geometry.x, &t->geometry.y);
            gtk_window_get_size(win, &t->geometry.width, &t->geometry.height);
        }
        static_cast<WindowStatePlugin*>(self)->schedule_save();
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer self) {
        Tracked* t = find(self, widget);
        if (!t) return FALSE;
        t->geometry.maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        // When the player fills the screen, WebKit emits "enter-fullscreen" first, so the flag is
        // already set when this event arrives and false is stored.
        t->geometry.fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) && !t->element_fullscreen;
        if (gtk_widget_get_mapped(widget)) static_cast<WindowStatePlugin*>(self)->schedule_save();
        return FALSE;
    }

    // A video's fullscreen is the page's, not the window's: reopening fullscreen without the video
    // would leave a window with neither title bar nor a way back.
    static gboolean on_element_fullscreen(WebKitWebView* view, gpointer self) {
        if (Tracked* t = find(self, GTK_WIDGET(view))) t->element_fullscreen = true;
        // FALSE lets WebKit carry on with its own fullscreen handling; TRUE would block it.
        return FALSE;
    }
    static gboolean on_element_fullscreen_left(WebKitWebView* view, gpointer self) {
        if (Tracked* t = find(self, GTK_WIDGET(view))) t->element_fullscreen = false;
        return FALSE;
    }

    WindowGeometries collect() {
        WindowGeometries out;
        for (auto& [label, t] : tracked_) {
            WindowGeometry g = t.geometry;
            // Decoration is read from the live window, as no signal handler here tracks it.
            if (Window* w = Application::get().window(label)) g.decorated = gtk_window_get_decorated(w->gtk());
            out[label] = g;
        }
        return out;
    }

    void schedule_save() {
        // Each event restarts the wait, so a drag with many configure events leads to one save,
        // 500 ms after the last.
        if (save_source_) g_source_remove(save_source_);
        save_source_ = g_timeout_add(save_delay_ms,
                                     +[](gpointer self) -> gboolean {
                                         // Cleared before saving, because returning
                                         // G_SOURCE_REMOVE destroys this source and its id must
                                         // not be passed to g_source_remove later.
                                         static_cast<WindowStatePlugin*>(self)->save_source_ = 0;
                                         static_cast<WindowStatePlugin*>(self)->save_soon();
                                         return G_SOURCE_REMOVE;
                                     },
                                     this);
    }

    // Writes off the main thread; the disk flush must not stall the window.
    void save_soon() {
        auto now = collect();
        bool changed = false;
        for (auto& [label, g] : now) {
            changed |= !(tracked_[label].saved == g);
            // Updated when the write is queued, not when it ends, so the next timer does not queue
            // the same state again.
            tracked_[label].saved = g;
        }
        if (!changed) return;
        // Text and number are fixed on the main thread; the task captures no plugin member and so
        // needs no lock on the tracked state.
        boost::asio::post(core::Runtime::get().blocking(), [text = json::serialize(to_json(now)), seq = next_seq++] {
            if (auto st = write_state(text, seq); !st)
                core::log::warn(log_target, "[window] cannot save the window state: {}", st.error());
        });
    }

    std::map<std::string, Tracked> tracked_;
    guint save_source_ = 0;
};
}  // namespace

std::unique_ptr<Plugin> make_window_state() { return std::make_unique<WindowStatePlugin>(); }

}  // namespace shell::plugins
