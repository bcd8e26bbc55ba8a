#include "lib/startup.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "audio_proxy/commands.hpp"
#include "compositing/decision.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"
#include "core/test_settings.hpp"
#include "core/url.hpp"
#include "endpoints/endpoints.hpp"
#include "external_player/commands.hpp"
#include "external_player/player_args.hpp"
#include "lib/dispatch.hpp"
#include "lib/manifest.hpp"
#include "sniffer/commands.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/scheme.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "tray/commands.hpp"
#include "updater/commands.hpp"
#include "discord/commands.hpp"
#include "vod_audio_proxy/commands.hpp"
#include "vod_proxy/commands.hpp"
#include "warmup/commands.hpp"

namespace lib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "plim_tv::lib";
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<AppContext> context;
    bool failed = false;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", e.what());
        job->failed = true;
    }
    return nullptr;
}

// Builds the generated context on its own thread with an 8 MiB stack and joins it at once.
AppContext build_context_on_own_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_bytes);
    ContextJob job;
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) core::panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) std::_Exit(101);
    return std::move(*job.context);
}

struct Flags {
    bool automation = false;
    bool safe_rendering = false;
};

Flags parse_flags(int argc, char** argv) {
    Flags f;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--automation") {
            // WebDriver would drive the main window with the whole bridge: test builds only.
            if (!core::test_settings::automation_allowed()) {
                std::fprintf(stderr, "plim-tv: --automation is not available in this build\n");
                std::_Exit(2);
            }
            f.automation = true;
        } else if (a == "--safe-rendering") f.safe_rendering = true;
    }
    return f;
}

[[noreturn]] void relaunch(char** argv) {
    const char* appimage = std::getenv("APPIMAGE");
    const char* target = appimage && *appimage ? appimage : "/proc/self/exe";
    ::execv(target, argv);
    std::fprintf(stderr, "relaunch failed: %s\n", std::strerror(errno));
    std::_Exit(1);
}

}  // namespace

std::optional<fs::path> startup_config_dir() { return core::paths::config_dir(); }

std::string dated_log_name(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "app-%Y-%m-%d", &tm);
    return buf;
}

void register_all(shell::Application& app) {
    // The shell's own plugins every page uses.
    app.add_plugin(shell::plugins::make_app());
    app.add_plugin(shell::plugins::make_event());
    app.add_plugin(shell::plugins::make_window());
    app.add_plugin(shell::plugins::make_path());
    app.add_plugin(shell::plugins::make_secrets());

    // The start-up table, in order; the local date of the dated log file is read here, once.
    core::log::Config log_config;
    if (auto dir = core::paths::log_dir()) log_config.dir = *dir;
    log_config.product_name = std::string(core::paths::product_name);
    log_config.dated_name = dated_log_name(std::chrono::system_clock::now());

    app.add_plugin(endpoints::plugin());
    app.add_plugin(shell::plugins::make_notification());
    app.add_plugin(shell::plugins::make_clipboard());
    app.add_plugin(shell::plugins::make_store());
    app.add_plugin(shell::plugins::make_http());
    app.add_plugin(shell::plugins::make_placeholder("fs"));
    app.add_plugin(shell::plugins::make_dialog());
    app.add_plugin(shell::plugins::make_opener());
    app.manage(warmup::make_state(), "warmup::WarmupState");
    app.add_plugin(shell::plugins::make_log(log_config));
    app.add_plugin(endpoints::sandbox_plugin(external_player::sandbox_runtime_kind()));
    app.add_plugin(shell::plugins::make_window_state());
    app.add_plugin(shell::plugins::make_placeholder("updater"));
    app.add_plugin(shell::plugins::make_process());

    app.manage(audio_proxy::make_state(), "audio_proxy::AudioProxyState");
    app.manage(discord::make_state(), "discord::RpcState");
    app.manage(external_player::make_state(), "external_player::ExternalPlayerState");
    app.manage(updater::make_state(), "updater::PendingUpdateState");
    app.manage(sniffer::make_state(), "sniffer::SnifferState");
    app.manage(vod_audio_proxy::make_state(), "vod_audio_proxy::VodAudioProxyState");
    app.manage(vod_proxy::make_state(), "vod_proxy::VodProxyState");
}

void install_panic_hook() {
    core::PanicHook previous = core::take_panic_hook();
    core::set_panic_hook([previous](const core::PanicInfo& info) {
        core::log::error(log_target, "[panic] {} at {}:{}", info.message, info.file, info.line);
        if (previous) previous(info);
    });
}

core::Status setup_app(shell::Application& app) {
    install_panic_hook();

    external_player::sweep_stale_sockets();

    if (auto st = tray::install(app); !st) return st;

    if (shell::Window* main = app.window("main")) {
        if (!main->set_decorations(false))
            core::log::warn(log_target, "[window] set_decorations(false) failed: {}", "the window manager refused");
        // GTK 3 draws no shadow of its own around an undecorated window; the compositor's is kept.
        main->show();
        if (!main->visible()) core::log::warn(log_target, "[window] show() failed: {}", "the window is not visible");
        else core::log::info(log_target, "[window] main window shown");
        main->focus();
    }

    warmup::sweep_stale_staging();
    return {};
}

void on_run_event(shell::Application& app, shell::RunEvent event) {
    if (event != shell::RunEvent::exit) return;
    audio_proxy::shutdown(app.states().get<audio_proxy::AudioProxyState>());
    vod_audio_proxy::shutdown(app.states().get<vod_audio_proxy::VodAudioProxyState>());
}

// The process keeps one reference to the shared session-bus connection from its start, before
// any thread of ours uses the bus. Without it the connection's last reference comes and goes with
// each short use (tray check, notifications, keyring) on several threads, and a fetch of the shared
// connection on one thread can race its disposal on another. Losing the bus never ends the process.
static void hold_session_bus() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);  // `bus` is never released
}

void run(int argc, char** argv) {
    core::install_terminate_handler();
    ::signal(SIGPIPE, SIG_IGN);

    core::test_settings::trace_startup("main");
    // First: a refused switch ends the program before it touches the profile.
    Flags flags = parse_flags(argc, argv);
    AppContext context = build_context_on_own_thread();
    // The rendering-mode decision runs here, before GTK or any thread of ours exists.
    compositing::decide_at_startup(std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
                                   startup_config_dir(), compositing::default_probe_root());
    core::test_settings::trace_startup("decided");

    hold_session_bus();

    auto& app = shell::Application::get();
    register_all(app);
    core::test_settings::trace_startup("registered");
    // The operator's site may be framed by the pages (the documentation page); no other origin.
    if (auto site = core::url::parse(endpoints::value("site")); site && core::url::is_http(*site))
        context.main_window.frame_origins.push_back(std::string(site->scheme()) + "://" + std::string(site->encoded_host_and_port()));
    app.set_manifest_windows({context.main_window});
    shell::add_file_route("/__staged/", [](std::string_view rest) {
        return warmup::serve_staged(shell::Application::get().states().get<warmup::WarmupState>(), rest);
    });
    app.set_setup(setup_app);
    app.set_command_handler([](shell::Request& req) {
        return dispatch_command(req, shell::Application::get().states());
    });
    app.set_run_event_handler(on_run_event);
    core::events::set_sink([](std::string name, boost::json::value payload) {
        shell::Application::get().emit(std::move(name), std::move(payload));
    });

    shell::RunOptions options;
    options.automation = flags.automation;
    int code = app.run(options);
    if (app.restart_requested()) relaunch(argv);
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace lib
