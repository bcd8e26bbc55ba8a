/*
 * Opens a web address or one of the application's own directories in the desktop's default
 * program. Each command runs on the main thread and passes its argument through a scope check
 * before `launch` hands a URI to GLib. Addresses are judged by scheme and host, paths by comparing
 * resolved locations. Refusals mention the opener's scope, while failures after the check carry a
 * prefix such as "OTHER:" or "NOT_FOUND:".
 */
#include <gio/gio.h>

#include <boost/json.hpp>

#include <fmt/format.h>

#include "core/args.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/access.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/opener_scope.hpp"

namespace shell::plugins {

namespace fs = std::filesystem;

namespace opener_scope {

Url classify_url(std::string_view url) {
    for (std::string_view scheme : {"http", "https"}) {
        if (!access::url_scheme_is(url, scheme)) continue;
        // The extra 3 steps over "://", so this relies on url_scheme_is accepting only addresses
        // that contain it.
        std::string_view rest = url.substr(scheme.size() + 3);
        std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        if (authority.empty() || authority.front() == ':') return Url::refused;
        return Url::web;
    }
    constexpr std::string_view store = "ms-windows-store://";
    if (url.size() >= store.size()) {
        // Only the prefix is lowered for the comparison, so the scheme matches in any letter case.
        if (core::text::ascii_lower(url.substr(0, store.size())) == store) return Url::store_link;
    }
    return Url::refused;
}

bool path_allowed(const fs::path& path, const std::vector<fs::path>& dirs) {
    if (path.empty() || !path.is_absolute()) return false;
    std::error_code ec;
    // Both sides are resolved first, so a link or a ".." that leads to an allowed directory
    // compares equal to it.
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    for (const auto& d : dirs) {
        fs::path c = fs::weakly_canonical(d, ec);
        // Equality, not containment: a file or folder inside an allowed directory is refused. A
        // directory that fails to resolve is skipped and the others are still tried.
        if (!ec && !c.empty() && c == p) return true;
    }
    return false;
}

}  // namespace opener_scope

namespace {
namespace json = boost::json;
constexpr std::string_view log_target = "plim_tv::shell::opener";

// `what` is the readable name for the log and the error; `uri` is what gets opened. Success only
// means that the launch was accepted.
core::CmdResult launch(const std::string& uri, std::string_view what) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        std::string msg = err ? err->message : "no program handles it";
        g_clear_error(&err);
        core::log::warn(log_target, "[opener] cannot open {}: {}", what, msg);
        return core::fail(fmt::format("OTHER:cannot open {}: {}", what, msg));
    }
    return json::value(nullptr);
}

class OpenerPlugin : public Plugin {
public:
    OpenerPlugin() : Plugin("opener") {
        // The launched program is detached from us (GLib double-forks), so nothing waits on it.
        on_main("open_url", [](const core::Args& a, Window&) -> core::CmdResult {
            auto url = a.text("url");
            if (!url) return core::fail(url.error());
            switch (opener_scope::classify_url(*url)) {
                case opener_scope::Url::refused:
                    return core::fail(fmt::format("opener: the address {} is not allowed by the opener's scope", *url));
                case opener_scope::Url::store_link:
                    // Such a link passes the scope, so the answer is an ordinary failure and not a
                    // scope refusal.
                    return core::fail(std::string("OTHER:store links have no handler on this system"));
                case opener_scope::Url::web: break;
            }
            return launch(*url, *url);
        });
        on_main("open_path", [](const core::Args& a, Window&) -> core::CmdResult {
            auto path = a.text("path");
            if (!path) return core::fail(path.error());
            // A directory that cannot be determined is left out; with both missing the list is
            // empty and every path is refused.
            std::vector<fs::path> dirs;
            if (auto d = core::paths::log_dir()) dirs.push_back(*d);
            if (auto d = core::paths::data_dir()) dirs.push_back(*d);
            if (!opener_scope::path_allowed(*path, dirs))
                return core::fail(fmt::format("opener: the path {} is not allowed by the opener's scope", *path));
            std::error_code ec;
            // Unlike the scope check, this requires the path to exist, so an allowed directory
            // that was never created ends as NOT_FOUND.
            fs::path real = fs::canonical(*path, ec);
            if (ec) return core::fail(fmt::format("NOT_FOUND:{}: {}", *path, ec.message()));
            // Builds a file URI and escapes what a URI cannot hold, for example a space as "%20".
            char* uri = g_filename_to_uri(real.c_str(), nullptr, nullptr);
            if (!uri) return core::fail(fmt::format("OTHER:cannot open {}: not a valid file name", *path));
            std::string u = uri;
            g_free(uri);
            return launch(u, real.string());
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace shell::plugins
