#pragma once
// The shell's desktop plugins the pages use: notifications, clipboard, key-value store, HTTP,
// dialogs, opener, window state, process, and the secret store.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> make_notification();
std::unique_ptr<Plugin> make_clipboard();
std::unique_ptr<Plugin> make_store();
std::unique_ptr<Plugin> make_http();
// The file of a body that fetch_stage_body staged under `token` ("/__fetched/<token>"), until the
// page releases it; the scheme serves it to the main window.
std::optional<std::filesystem::path> staged_body(std::string_view token);
std::unique_ptr<Plugin> make_dialog();
std::unique_ptr<Plugin> make_opener();
std::unique_ptr<Plugin> make_window_state();
std::unique_ptr<Plugin> make_process();
// "secrets": the account's secrets in the desktop's Secret Service (window "main" only).
std::unique_ptr<Plugin> make_secrets();

}  // namespace shell::plugins
