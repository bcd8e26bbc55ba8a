/*
 * Gives pages a "log" command that passes their message to the core log under the target
 * "webview". The constructor registers the command and keeps the configuration; `initialize` later
 * hands that configuration to the core log.
 */
#include <boost/json.hpp>

#include "core/log.hpp"
#include "core/args.hpp"
#include "shell/plugins/core_plugins.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;

class LogPlugin : public Plugin {
public:
    explicit LogPlugin(core::log::Config config) : Plugin("log"), config_(std::move(config)) {
        // Pages log through here; they redact credentials before the call.
        on_sync("log", [](const core::Args& a) -> core::CmdResult {
            const auto* m = a.object().if_contains("message");
            if (!m || !m->is_string()) return core::fail(std::string("invalid argument 'message': expected a string"));
            // A missing, non-string or unknown level is no error: the message is still written, at
            // info. The match is exact, so "WARN" also ends up as info.
            core::log::Level level = core::log::Level::info;
            if (const auto* l = a.object().if_contains("level"); l && l->is_string()) {
                std::string_view s = l->get_string();
                if (s == "trace") level = core::log::Level::trace;
                else if (s == "debug") level = core::log::Level::debug;
                else if (s == "warn") level = core::log::Level::warn;
                else if (s == "error") level = core::log::Level::error;
            }
            core::log::write(level, "webview", m->get_string());
            return json::value(nullptr);
        });
    }
    void initialize(Application&) override {
        // An empty directory skips the setup here, while the "log" command stays registered and
        // goes on calling write.
        if (!config_.dir.empty()) core::log::init(config_);
    }

private:
    core::log::Config config_;
};
}  // namespace

std::unique_ptr<Plugin> make_log(core::log::Config config) { return std::make_unique<LogPlugin>(std::move(config)); }

}  // namespace shell::plugins
