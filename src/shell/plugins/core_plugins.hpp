#pragma once
// The shell's built-in plugins that every page uses: app, event, window, path, log.

#include <memory>

#include "core/log.hpp"
#include "shell/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> make_app();
std::unique_ptr<Plugin> make_event();
std::unique_ptr<Plugin> make_window();
std::unique_ptr<Plugin> make_path();
// Starts the log files when the application is built (records before that go to stdout only).
std::unique_ptr<Plugin> make_log(core::log::Config config);
// A granted plugin whose functions this build does not provide yet.
std::unique_ptr<Plugin> make_placeholder(std::string name);

}  // namespace shell::plugins
