/*
 * Runs the application around one GTK main loop: run() builds the web context, initialises the
 * plugins, then enters the loop, whose first idle callback creates the windows and calls the setup
 * hook. A page's request passes the access check and then goes to the command handler or to a
 * plugin function, on this thread, on a strand or as a task. Events from other threads wait in a
 * locked queue that one main-loop callback empties. Window and exit state has no lock, so code on
 * other threads must reach it through on_main().
 */
#include "shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/test_settings.hpp"
#include "core/url.hpp"

#include <filesystem>
#include "shell/access.hpp"
#include "shell/icon.hpp"
#include "shell/runner.hpp"
#include "shell/scheme.hpp"

namespace shell {

namespace json = boost::json;
namespace asio = boost::asio;

namespace {
constexpr std::string_view log_target = "plim_tv::shell";

// Synchronous plugin functions run one at a time, in the order they came, on a strand of their
// own (the synchronous commands have theirs in src/lib).
RequestRunner& plugin_runner() {
    // Allocated once and not deleted, so no destructor runs for it while the process exits.
    static auto* r = new RequestRunner(log_target);
    return *r;
}
// Test builds only: the local portal's server certificate, when it verifies against the test CA,
// is accepted for the loopback hosts the portal serves. Never a blanket "ignore TLS errors".
void trust_test_certificate(WebKitWebContext* context) {
    auto ca_file = core::test_settings::extra_ca_file();
    if (!ca_file) return;
    std::string server = (std::filesystem::path(*ca_file).parent_path() / "server.pem").string();
    GError* err = nullptr;
    GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file->c_str(), &err);
    // Loaded only when the CA loaded, so err is still null here; GLib does not accept an error
    // pointer that is already set.
    GTlsCertificate* cert = ca ? g_tls_certificate_new_from_file(server.c_str(), &err) : nullptr;
    if (!ca || !cert) {
        core::log::warn(log_target, "[window] test certificate not loaded: {}", err ? err->message : "?");
        g_clear_error(&err);
        if (ca) g_object_unref(ca);
        // cert is null on every path into this branch, so ca is the only object that may need
        // releasing.
        return;
    }
    // Zero means no verification error. The null identity leaves the host name out of this check;
    // the exception is tied to hosts by the list below.
    if (g_tls_certificate_verify(cert, nullptr, ca) == 0) {
        for (const char* host : {"127.0.0.2", "127.0.0.1", "localhost"})
            webkit_web_context_allow_tls_certificate_for_host(context, cert, host);
    } else {
        core::log::warn(log_target, "[window] {} is not signed by the test CA; not trusted", server);
    }
    g_object_unref(cert);
    g_object_unref(ca);
}

// The desktop knows the windows by the application's identifier: it names the desktop entry and
// the icon, and is the window class on X11 and the application id on Wayland.
void set_identity() {
    std::string id(core::paths::app_identifier);
    // Must come before gtk_init(); run() also reads this name back for the window class.
    g_set_prgname(id.c_str());
    g_set_application_name(std::string(core::paths::product_name).c_str());
}

void set_default_icon() {
    auto png = window_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    GError* err = nullptr;
    // Closing the loader completes the decoding, so the image is fetched only after both calls
    // succeed.
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) && gdk_pixbuf_loader_close(loader, &err)) {
        // The loader owns this pixbuf, so it is not released here.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    } else {
        core::log::warn(log_target, "[window] the window icon did not decode: {}", err ? err->message : "?");
        if (!err) gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_clear_error(&err);
    g_object_unref(loader);
}

// SIGTERM and SIGINT end the loop the way closing the program does.
gboolean quit_on_signal(gpointer name) {
    core::log::info(log_target, "[window] {} received; quitting", static_cast<const char*>(name));
    // GLib runs this callback from the main loop and not inside the signal handler, so logging and
    // taking locks are allowed.
    Application::get().exit(0);
    // Keeps the handler installed: a second signal comes here too, and exit() ignores it once
    // quitting has begun.
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::string not_available(std::string_view name) {
    return "invoke: " + std::string(name) + " is not available in this build";
}

void StateRegistry::duplicate(const std::string& name) {
    core::log::error(log_target, "[panic] state {} registered twice", name);
    std::fprintf(stderr, "state %s registered twice\n", name.c_str());
    std::abort();
}

void StateRegistry::missing() {
    std::fprintf(stderr, "a state object was used before it was registered\n");
    std::abort();
}

Application& Application::get() {
    static Application* app = new Application();  // lives until the process ends
    return *app;
}

void Application::add_plugin(std::unique_ptr<Plugin> plugin) {
    // The name is read before the move, which leaves `plugin` null.
    registrations_.push_back("plugin:" + plugin->name());
    plugins_.push_back(std::move(plugin));
}

// Before gtk_main() no thread owns the default context, so even the main thread's calls are queued
// until the loop starts. Once it runs, a call from its own thread completes before on_main()
// returns, ahead of anything still queued.
void Application::on_main(std::function<void()> fn) {
    // Only the thread running the main loop runs it at once. g_main_context_invoke would also run
    // it on any thread that can acquire an idle context, i.e. GTK calls off the GTK thread.
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    auto* heap = new std::function<void()>(std::move(fn));
    // Adding a source is allowed from any thread. The destroy callback frees the function after
    // its single run, and also if the source is removed without running.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Application::create_context() {
    WebKitWebsiteDataManager* data = nullptr;
    auto data_dir = core::paths::data_dir();
    auto cache_dir = core::paths::cache_dir();
    // Both directories are needed; if either is unknown the session keeps its web data in memory.
    if (data_dir && cache_dir) {
        std::string d = (*data_dir / "webview").string();
        std::string c = (*cache_dir / "webview").string();
        data = webkit_website_data_manager_new("base-data-directory", d.c_str(), "base-cache-directory", c.c_str(),
                                               nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    // Nothing this program shows may save files: a response that cannot be displayed is dropped.
    g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         WebKitURIRequest* req = webkit_download_get_request(download);
                         core::log::warn(log_target, "[window] refused a download of {}",
                                         core::url::for_log(req ? webkit_uri_request_get_uri(req) : ""));
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    // The scheme has to be known to the context before a view loads the first plim: page.
    register_app_scheme(context_);
    trust_test_certificate(context_);
    sandbox_probe_ = web_sandbox::Probe::start(
        // PLIM_TV_TEST_BWRAP: tests make the probe fail, as on a machine without user namespaces.
        core::test_settings::value("BWRAP").value_or("/usr/bin/bwrap"));

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "plim-tv");
                             webkit_application_info_set_version(info, 1, 8, 0);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                                  // The driver may ask before the loop's ready event.
                                                  Application::get().create_manifest_windows();
                                                  // create_window() marks only "main" as controlled by
                                                  // automation, so this is the view a driver can be
                                                  // given.
                                                  Window* main = Application::get().window("main");
                                                  return main ? main->view() : nullptr;
                                              }),
                                              nullptr);
                         }),
                         nullptr);
    }
}

void Application::create_manifest_windows() {
    if (manifest_windows_created_) return;
    // Set before any window is built, so the later of the two callers, idle callback or automation
    // session, finds the work done and returns.
    manifest_windows_created_ = true;
    // The first view of the context: the sandbox is decided now or never.
    web_sandbox::apply(context_, sandbox_probe_.finish());
    for (const auto& spec : manifest_windows_) create_window(spec);
}

// The pointer is borrowed from windows_ and dangles once close_window() removes that window.
Window* Application::window(std::string_view label) {
    for (auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

Window* Application::create_window(const WindowSpec& spec) {
    // Changes go into a copy, so the stored manifest entry stays as it was registered.
    WindowSpec s = spec;
    if (s.label == "main") {
        // Plugin scripts follow the window's own, in the order the plugins were registered. Other
        // windows get none of them.
        for (const auto& p : plugins_)
            for (auto& script : p->init_scripts()) s.init_scripts.push_back(script);
        s.controlled_by_automation = options_.automation;
    }
    windows_.push_back(std::make_unique<Window>(s, context_));
    Window* w = windows_.back().get();
    // The window is already in windows_, so a plugin can find it by label from this call.
    for (const auto& p : plugins_) p->window_created(*w);
    return w;
}

void Application::close_window(std::string_view label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->label() != label) continue;
        // Taken out of the list before it is destroyed, so code run by the destructor no longer
        // finds this window through window(). The return is needed as well: erase() invalidates
        // the iterator.
        auto doomed = std::move(*it);
        windows_.erase(it);
        return;  // the unique_ptr destroys the GTK window
    }
}

bool Application::close_requested(Window& window) {
    // A handler that returns false ends the matter here and the window stays. With no handler set,
    // the default below applies.
    if (close_handler_ && !close_handler_(window)) return false;
    std::string label = window.label();
    if (label == "main") {
        exit(0);
        return false;  // the loop's end takes the window with it
    }
    // Destroy after the signal returns.
    on_main([label] { Application::get().close_window(label); });
    return false;
}

void Application::emit(std::string name, json::value payload) {
    {
        std::lock_guard lock(events_mu_);
        // The payload becomes text on the calling thread, so the main thread only has to pass a
        // string on.
        events_.push_back({std::string(), std::move(name), json::serialize(payload)});
        // A drain that is already scheduled will take this event too: a hundred events in a burst
        // cost one callback.
        if (drain_scheduled_) return;
        drain_scheduled_ = true;
    }
    // Called after the lock is released: on the main thread on_main() runs drain_events() at once,
    // and that locks the same mutex.
    on_main([] { Application::get().drain_events(); });
}

void Application::emit_to(std::string label, std::string name, json::value payload) {
    {
        std::lock_guard lock(events_mu_);
        // An empty label is the queue's mark for a broadcast, so such a call is delivered as
        // emit() would deliver it.
        events_.push_back({std::move(label), std::move(name), json::serialize(payload)});
        if (drain_scheduled_) return;
        drain_scheduled_ = true;
    }
    on_main([] { Application::get().drain_events(); });
}

void Application::drain_events() {
    std::deque<PendingEvent> batch;
    {
        std::lock_guard lock(events_mu_);
        batch.swap(events_);
        // Cleared in the same locked step as the swap, so an event added during delivery schedules
        // a new drain instead of waiting for a later one. Delivery itself runs without the lock,
        // which lets it call emit().
        drain_scheduled_ = false;
    }
    for (const auto& ev : batch) {
        for (auto& w : windows_) {
            if (ev.target.empty() ? !access::receives_events(w->label()) : ev.target != w->label()) continue;
            // An event is not kept for a window that does not listen to its name; listening later
            // does not bring it back.
            if (w->listens(ev.name)) w->deliver(ev.name, ev.payload);
        }
    }
}

// The first call decides the code: after exit(1), a later exit(0) changes nothing and run()
// returns 1. All of this happens on the main thread, so the fields need no lock. A call made
// before the loop starts takes effect once it runs.
void Application::exit(int code) {
    on_main([code] {
        auto& app = Application::get();
        if (app.exiting_) return;
        app.exiting_ = true;
        app.exit_code_ = code;
        gtk_main_quit();
    });
}

void Application::restart() {
    on_main([] {
        // Set before exit(), so restart_requested() is already true when run() returns. It is set
        // even if quitting had begun, in which case the earlier exit code stands.
        Application::get().restart_ = true;
        Application::get().exit(0);
    });
}

void Application::document_started(Window& window) {
    for (const auto& p : plugins_) p->document_started(window);
}

// Each path must answer the request once, either here or by handing it to the command handler or
// the runner.
void Application::handle_request(Window& window, Request req) {
    switch (access::check(req.name, window.label(), window.uri())) {
        case access::Verdict::unknown:
            req.respond(core::fail("invoke: command " + req.name + " not found"));
            return;
        case access::Verdict::not_allowed:
            req.respond(core::fail("invoke: " + req.name + " not allowed in window '" + window.label() +
                                   "' for this page"));
            return;
        case access::Verdict::allowed: break;
    }
    if (!req.name.starts_with("plugin:")) {
        // A handler may return false only while the request is still unanswered, because it is
        // then answered here.
        if (!commands_ || !commands_(req)) req.respond(core::fail("invoke: command " + req.name + " not found"));
        return;
    }
    // Skips the 7 characters of "plugin:". For "plugin:event|listen" the rest is "event|listen"
    // and bar is 5, giving "event" and "listen". Without a bar, npos + 1 wraps to 0 and both names
    // are the whole rest. The views point into req.name, so they must not be used after req is
    // moved.
    auto rest = std::string_view(req.name).substr(7);
    auto bar = rest.find('|');
    auto plugin_name = rest.substr(0, bar);
    auto fn_name = rest.substr(bar + 1);
    const PluginFunction* fn = nullptr;
    // The loop does not stop at a match: if two plugins share a name, the one registered last
    // decides.
    for (const auto& p : plugins_)
        if (p->name() == plugin_name) fn = p->find(fn_name);
    if (!fn) {
        req.respond(core::fail(not_available(req.name)));
        return;
    }
    switch (fn->run) {
        case PluginFunction::Run::main:
            plugin_runner().here(req, [&](const core::Args& args, Request&) { return fn->on_main(args, window); });
            return;
        case PluginFunction::Run::sync:
            // The function is copied into the lambda, so the queued call does not depend on this
            // stack frame.
            plugin_runner().in_order(std::move(req), [f = fn->sync](const core::Args& args, Request&) { return f(args); });
            return;
        case PluginFunction::Run::async:
            // A task gets the window's label and not a Window&, since the window may be closed
            // before the task ends.
            plugin_runner().as_task(std::move(req), [f = fn->async](const core::Args& args, Request& r) {
                return f(args, r.window);
            });
            return;
    }
}

int Application::run(const RunOptions& options) {
    options_ = options;
    set_identity();
    gtk_init(nullptr, nullptr);
    // GDK would otherwise capitalise the first letter of the program name for the class; this sets
    // the identifier unchanged.
    gdk_set_program_class(g_get_prgname());
    set_default_icon();
    g_unix_signal_add(SIGTERM, quit_on_signal, const_cast<char*>("SIGTERM"));
    g_unix_signal_add(SIGINT, quit_on_signal, const_cast<char*>("SIGINT"));
    core::test_settings::trace_startup("gtk");
    create_context();
    core::test_settings::trace_startup("web-context");
    // Plugins find the web context ready but no window yet.
    for (auto& p : plugins_) p->initialize(*this);
    core::test_settings::trace_startup("plugins");

    // Idle priority is lower than the one on_main() uses, so functions the plugins queued during
    // initialize() run before the windows are created.
    g_idle_add(
        +[](gpointer) -> gboolean {
            auto& app = Application::get();
            // The loop is ready: the manifest's windows first, then the setup hook.
            app.create_manifest_windows();
            core::test_settings::trace_startup("windows");
            if (app.setup_) {
                auto status = app.setup_(app);
                if (!status) core::panic("Failed to setup app: " + status.error());
            }
            core::test_settings::trace_startup("setup");
            if (app.run_event_) app.run_event_(app, RunEvent::ready);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    // The loop has ended but the windows are not destroyed. on_main() only queues from here on, so
    // shutdown code must not wait for such a function.
    for (auto& p : plugins_) p->shutdown(*this);
    if (run_event_) run_event_(*this, RunEvent::exit);
    return exit_code_;
}

}  // namespace shell
