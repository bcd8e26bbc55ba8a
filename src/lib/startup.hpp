#pragma once
// Start-up and process lifecycle: run(), the setup hook, the failure handler and the exit path.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/app.hpp"

namespace lib {

// Never returns: builds the context, decides the rendering mode, registers plugins and state,
// runs the loop and ends the process when it ends.
[[noreturn]] void run(int argc, char** argv);

// Registers the plugins and the state objects in start-up order.
void register_all(shell::Application& app);

core::Status setup_app(shell::Application& app);
void install_panic_hook();
void on_run_event(shell::Application& app, shell::RunEvent event);

// The configuration directory of the rendering decision (same rule as core::paths::config_dir).
std::optional<std::filesystem::path> startup_config_dir();

// "app-<local date>" for the dated log file, read once at start-up.
std::string dated_log_name(std::chrono::system_clock::time_point now);

}  // namespace lib
