// The sandbox the program runs in, if any: "snap" when the executable lies inside $SNAP (with
// SNAP_NAME set), else "flatpak" when FLATPAK_ID is set or /.flatpak-info exists.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "external_player/commands.hpp"

namespace external_player {

namespace {
namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Whether `path` lies inside `dir`, compared component by component.
bool inside(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d) {
        if (d->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *d) return false;
        ++p;
    }
    return true;
}

std::optional<fs::path> executable_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}
}  // namespace

std::optional<std::string> sandbox_runtime_kind() {
    auto exe = executable_path();
    auto snap = env("SNAP");
    auto snap_name = env("SNAP_NAME");
    auto flatpak_id = env("FLATPAK_ID");
    struct stat st {};
    bool flatpak_info = ::stat("/.flatpak-info", &st) == 0;
    if (exe && snap && !snap->empty() && snap_name && inside(*exe, fs::path(*snap))) return std::string("snap");
    if (flatpak_id || flatpak_info) return std::string("flatpak");
    return std::nullopt;
}

core::CmdResult sandbox_runtime() {
    auto kind = sandbox_runtime_kind();
    return kind ? boost::json::value(*kind) : boost::json::value(nullptr);
}

}  // namespace external_player
