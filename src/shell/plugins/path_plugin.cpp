/*
 * Answers a page's request for a well-known directory by mapping a fixed set of names to the
 * application's paths and returning the result as a string.
 */
#include <boost/json.hpp>

#include <cstdlib>

#include "core/paths.hpp"
#include "core/args.hpp"
#include "shell/plugins/core_plugins.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;

class PathPlugin : public Plugin {
public:
    PathPlugin() : Plugin("path") {
        on_sync("resolve_directory", [](const core::Args& a) -> core::CmdResult {
            const auto* d = a.object().if_contains("directory");
            if (!d || !d->is_string())
                return core::fail(std::string("invalid argument 'directory': expected a string"));
            std::string_view which = d->get_string();
            // Stays empty when a lookup yields nothing, which is kept apart from an unknown name.
            // "home" is matched only while HOME is set; without it the name falls through to
            // "unknown directory".
            std::optional<std::filesystem::path> p;
            if (which == "appData" || which == "appLocalData") p = core::paths::data_dir();
            else if (which == "appConfig") p = core::paths::config_dir();
            else if (which == "appCache") p = core::paths::cache_dir();
            else if (which == "appLog") p = core::paths::log_dir();
            else if (which == "temp") p = core::paths::temp_dir();
            else if (which == "home" && std::getenv("HOME")) p = std::filesystem::path(std::getenv("HOME"));
            else return core::fail("OTHER:unknown directory '" + std::string(which) + "'");
            // Reached for a recognised name whose directory could not be determined. Whether the
            // directory exists is not checked here.
            if (!p) return core::fail("OTHER:the directory '" + std::string(which) + "' cannot be resolved");
            return json::value(p->string());
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_path() { return std::make_unique<PathPlugin>(); }

}  // namespace shell::plugins
