/*
 * Answers three synchronous questions about the program, its name, version and identifier, from
 * values in core::paths. The handlers ignore their arguments and copy the value into an owned
 * string for the JSON answer.
 */
#include <boost/json.hpp>

#include "core/paths.hpp"
#include "core/args.hpp"
#include "shell/plugins/core_plugins.hpp"

namespace shell::plugins {

namespace {
class AppPlugin : public Plugin {
public:
    AppPlugin() : Plugin("app") {
        on_sync("name", [](const core::Args&) -> core::CmdResult {
            return boost::json::value(std::string(core::paths::product_name));
        });
        on_sync("version", [](const core::Args&) -> core::CmdResult {
            return boost::json::value(std::string(core::paths::version));
        });
        on_sync("identifier", [](const core::Args&) -> core::CmdResult {
            return boost::json::value(std::string(core::paths::app_identifier));
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_app() { return std::make_unique<AppPlugin>(); }
// Builds the base Plugin itself, so the name exists but no command is registered here.
std::unique_ptr<Plugin> make_placeholder(std::string name) { return std::make_unique<Plugin>(std::move(name)); }

}  // namespace shell::plugins
