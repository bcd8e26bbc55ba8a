#pragma once
// Per-user directories of the application, named after its identifier (XDG base directories).

#include <filesystem>
#include <optional>
#include <string_view>

namespace core::paths {

inline constexpr std::string_view app_identifier = "tv.plim.desktop";
inline constexpr std::string_view product_name = "Plim TV";
inline constexpr std::string_view version = "1.8.0";

// $XDG_CONFIG_HOME (when absolute) or $HOME/.config, plus the identifier; none without either.
std::optional<std::filesystem::path> config_dir();
// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, plus the identifier.
std::optional<std::filesystem::path> data_dir();
// Same place as data_dir on this platform.
std::optional<std::filesystem::path> local_data_dir();
// $XDG_CACHE_HOME (when absolute) or $HOME/.cache, plus the identifier.
std::optional<std::filesystem::path> cache_dir();
// data_dir()/logs
std::optional<std::filesystem::path> log_dir();
std::filesystem::path temp_dir();

}  // namespace core::paths
