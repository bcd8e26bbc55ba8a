/*
 * Lets a page start and stop listening to named events. Both commands take the name through
 * event_name and pass it to the Window they were called with, so a page acts on its own window
 * only.
 */
#include <boost/json.hpp>

#include "core/args.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/window.hpp"

namespace shell::plugins {

namespace {
// A missing key, a value of another type and an empty string all give the same error text, and
// neither command then touches the window.
core::Result<std::string> event_name(const core::Args& a) {
    const auto* e = a.object().if_contains("event");
    if (!e || !e->is_string() || e->get_string().empty())
        return core::fail(std::string("invalid argument 'event': expected a non-empty string"));
    return std::string(e->get_string());
}

class EventPlugin : public Plugin {
public:
    EventPlugin() : Plugin("event") {
        on_main("listen", [](const core::Args& a, Window& w) -> core::CmdResult {
            auto name = event_name(a);
            if (!name) return core::fail(name.error());
            return boost::json::value(w.listen(*name));
        });
        on_main("unlisten", [](const core::Args& a, Window& w) -> core::CmdResult {
            auto name = event_name(a);
            if (!name) return core::fail(name.error());
            w.unlisten(*name);
            return boost::json::value(nullptr);
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_event() { return std::make_unique<EventPlugin>(); }

}  // namespace shell::plugins
