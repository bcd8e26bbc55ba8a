#pragma once
// Our webview application shell: GTK 3 main loop, windows with WebKitGTK views, the "plim" scheme
// serving the embedded interface, the page bridge with its access check, plugins, process-wide
// state and events to pages.
//
// Threads: registration happens on the main thread before run(); everything touching GTK or
// WebKit happens on the main thread; emit() may be called from any thread.

#include <boost/json/value.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/plugin.hpp"
#include "shell/request.hpp"
#include "shell/state_registry.hpp"
#include "shell/web_sandbox.hpp"
#include "shell/window.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

enum class RunEvent { ready, exit_requested, exit };

struct RunOptions {
    bool automation = false;  // let WebKitWebDriver drive the main window
    std::string start_url = "plim://localhost/";
};

class Application {
public:
    using CommandHandler = std::function<bool(Request&)>;  // false: not one of its commands
    using SetupHook = std::function<core::Status(Application&)>;
    using RunEventHandler = std::function<void(Application&, RunEvent)>;

    static Application& get();

    // --- Registration (main thread, before run) ---
    void add_plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    void manage(std::shared_ptr<T> value, std::string name) {
        states_.manage(std::move(value), name);
        registrations_.push_back("state:" + name);
    }
    // Windows created when the loop is ready, before the setup hook runs.
    void set_manifest_windows(std::vector<WindowSpec> specs) { manifest_windows_ = std::move(specs); }
    void set_setup(SetupHook hook) { setup_ = std::move(hook); }
    void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }
    void set_run_event_handler(RunEventHandler handler) { run_event_ = std::move(handler); }

    StateRegistry& states() { return states_; }
    // "plugin:<name>" and "state:<name>" in registration order.
    const std::vector<std::string>& registrations() const { return registrations_; }
    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

    // Initialises the plugins, runs the loop; returns the exit code when the loop ends.
    int run(const RunOptions& options);

    // --- Running (main thread unless stated) ---
    // Creates the manifest's windows once (the ready event, or an automation session asking first).
    void create_manifest_windows();
    Window* window(std::string_view label);
    Window* create_window(const WindowSpec& spec);
    void close_window(std::string_view label);
    bool automation() const { return options_.automation; }
    WebKitWebContext* context() const { return context_; }

    // Any thread: delivers to every window that may receive events and listens to the name.
    void emit(std::string name, boost::json::value payload);
    // Any thread: delivers to one window.
    void emit_to(std::string label, std::string name, boost::json::value payload);

    // Any thread: ends the loop (the exit event runs first); restart also re-executes the program.
    void exit(int code);
    void restart();
    bool restart_requested() const { return restart_; }

    // The user asked to close a window (main thread): true lets it close. The default closes the
    // window and, for "main", ends the loop; a handler may hide it instead (close-to-tray).
    bool close_requested(Window& window);
    void set_close_handler(std::function<bool(Window&)> handler) { close_handler_ = std::move(handler); }

    // Handles one bridge request from a window (main thread).
    void handle_request(Window& window, Request request);
    // A window starts loading a new document (main thread): tells the plugins.
    void document_started(Window& window);

    // Runs `fn` on the main thread (at once when already there).
    static void on_main(std::function<void()> fn);

private:
    Application() = default;
    void create_context();
    void drain_events();

    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::string> registrations_;
    StateRegistry states_;
    std::vector<WindowSpec> manifest_windows_;
    bool manifest_windows_created_ = false;
    SetupHook setup_;
    CommandHandler commands_;
    RunEventHandler run_event_;
    std::function<bool(Window&)> close_handler_;
    RunOptions options_;

    WebKitWebContext* context_ = nullptr;
    web_sandbox::Probe sandbox_probe_;  // started with the context, settled before its first view
    std::vector<std::unique_ptr<Window>> windows_;
    int exit_code_ = 0;
    bool restart_ = false;
    bool exiting_ = false;

    struct PendingEvent {
        std::string target;  // empty: all windows
        std::string name;
        std::string payload;
    };
    std::mutex events_mu_;
    std::deque<PendingEvent> events_;  // guarded by events_mu_
    bool drain_scheduled_ = false;     // guarded by events_mu_
};

}  // namespace shell
