/*
 * Derives the directories from environment variables on each call and neither creates nor checks
 * the per-user ones. One helper applies the same fallback for config, data and cache.
 */
#include "core/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace core::paths {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> base(const char* xdg_var, const char* home_suffix) {
    const char* xdg = std::getenv(xdg_var);
    // An empty or relative value counts as unset: XDG_CACHE_HOME=tmp with HOME=/home/u gives
    // /home/u/.cache plus the identifier.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app_identifier;
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / home_suffix / app_identifier;
    return std::nullopt;
}
}  // namespace

std::optional<fs::path> config_dir() { return base("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_dir() { return base("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> local_data_dir() { return data_dir(); }
std::optional<fs::path> cache_dir() { return base("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> log_dir() {
    auto d = data_dir();
    if (!d) return std::nullopt;
    return *d / "logs";
}

fs::path temp_dir() {
    std::error_code ec;
    auto p = fs::temp_directory_path(ec);
    // The lookup reports an error when, for example, TMPDIR names no directory.
    return ec ? fs::path("/tmp") : p;
}

}  // namespace core::paths
