#include <boost/json.hpp>

#include <limits>

#include "core/args.hpp"
#include "core/log.hpp"
#include "shell/app.hpp"
#include "shell/plugins/desktop_plugins.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;
constexpr std::string_view log_target = "plim_tv::shell";

// "process": ends the program, or ends it and starts it again. Both go through the loop's end, so
// the exit path (ending proxy sessions and the like) runs first; start-up re-executes the same
// binary, or $APPIMAGE when set.
class ProcessPlugin : public Plugin {
public:
    ProcessPlugin() : Plugin("process") {
        on_main("restart", [](const core::Args&, Window&) -> core::CmdResult {
            core::log::info(log_target, "[window] restart requested by the page");
            Application::get().restart();
            return json::value(nullptr);
        });
        on_main("exit", [](const core::Args& a, Window&) -> core::CmdResult {
            int code = 0;
            if (const auto* c = a.object().if_contains("code"); c && !c->is_null()) {
                if (!c->is_int64() || c->get_int64() < std::numeric_limits<int>::min() ||
                    c->get_int64() > std::numeric_limits<int>::max())
                    return core::fail(a.error("code", "expected an integer"));
                code = static_cast<int>(c->get_int64());
            }
            core::log::info(log_target, "[window] exit requested by the page (code {})", code);
            Application::get().exit(code);
            return json::value(nullptr);
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell::plugins
