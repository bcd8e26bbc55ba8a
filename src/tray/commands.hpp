#pragma once
// Commands of this module as the dispatcher calls them. The names and signatures are fixed by the
// command table in src/lib/dispatch.cpp; everything else in the module is the module's own.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"

namespace shell { class Application; class Window; }

namespace tray {
struct CloseToTrayState;
// Installs the tray icon and menu and registers CloseToTrayState. An error ends start-up.
core::Status install(shell::Application& app);
// Stores the choice; turning it on is refused ("OTHER:no tray icon: …") while no tray icon exists.
core::CmdResult set_close_to_tray(CloseToTrayState& state, bool enabled);

// Hides the window "main" when it is shown and not minimised; otherwise restores, shows and
// focuses it. Main thread.
void toggle_main_window(shell::Application& app);
// Brings the main window to the front and sends "qz:tray:navigate" with the path. Main thread.
void navigate(shell::Application& app, const std::string& path);
// The tray menu's handler.
void handle_tray_menu(shell::Application& app, std::string_view id);
// A close request of the main window: with `hide_instead` the window is hidden,
// "qz:tray:hidden-to-tray" is sent and the close is refused (false); otherwise it closes (true).
bool handle_main_window_close(shell::Window& window, bool hide_instead);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
core::CmdResult set_close_to_tray(const core::Args& args, CloseToTrayState& state);
}  // namespace command
}  // namespace tray
