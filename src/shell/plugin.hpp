#pragma once
// A shell plugin: named functions reached as "plugin:<name>|<fn>" through the bridge and the
// access check, plus init scripts run in the page world at the start of each app document.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"

namespace shell {

class Application;
class Window;

struct PluginFunction {
    // main: on the GTK thread with the calling window (window functions);
    // sync: in order on the plugins' strand; async: a task on the runtime. See shell/runner.hpp.
    enum class Run { main, sync, async };
    Run run = Run::sync;
    std::function<core::CmdResult(const core::Args& args, Window& window)> on_main;
    std::function<core::CmdResult(const core::Args& args)> sync;
    std::function<boost::asio::awaitable<core::CmdResult>(const core::Args& args, const std::string& window)> async;
};

class Plugin {
public:
    explicit Plugin(std::string name) : name_(std::move(name)) {}
    virtual ~Plugin() = default;

    const std::string& name() const { return name_; }
    // Page-world scripts injected at document start of the app's own top-level documents.
    virtual std::vector<std::string> init_scripts() const { return {}; }
    // Called in registration order when the application is built.
    virtual void initialize(Application&) {}
    // Main thread: a window was just built (one created hidden is not shown yet).
    virtual void window_created(Window&) {}
    // Main thread: a window starts loading a new document; what the old one held is gone.
    virtual void document_started(Window&) {}
    // Main thread: the loop has ended, before the exit event runs.
    virtual void shutdown(Application&) {}

    const PluginFunction* find(std::string_view fn) const {
        auto it = functions_.find(std::string(fn));
        return it == functions_.end() ? nullptr : &it->second;
    }

protected:
    void on_main(std::string fn, decltype(PluginFunction::on_main) f) {
        functions_[std::move(fn)] = PluginFunction{PluginFunction::Run::main, std::move(f), {}, {}};
    }
    void on_sync(std::string fn, decltype(PluginFunction::sync) f) {
        functions_[std::move(fn)] = PluginFunction{PluginFunction::Run::sync, {}, std::move(f), {}};
    }
    void on_async(std::string fn, decltype(PluginFunction::async) f) {
        functions_[std::move(fn)] = PluginFunction{PluginFunction::Run::async, {}, {}, std::move(f)};
    }

private:
    std::string name_;
    std::map<std::string, PluginFunction> functions_;
};

// The shell's answer for a granted function that this build does not provide.
std::string not_available(std::string_view name);

}  // namespace shell
