#pragma once
// Calls a plugin's function as the shell would, from a test's thread, and waits for the answer.

#include <boost/json/object.hpp>

#include <future>
#include <string>

#include "core/args.hpp"
#include "core/runtime.hpp"
#include "shell/plugin.hpp"

namespace testplugin {

// For synchronous functions, on the caller's thread.
inline core::CmdResult call_sync(const shell::Plugin& plugin, const char* fn, const boost::json::object& args) {
    const std::string name = "plugin:" + plugin.name() + "|" + fn;
    return plugin.find(fn)->sync(core::Args(name, args));
}

// For asynchronous functions: runs on the runtime; blocks the caller until it answers.
inline core::CmdResult call_async(const shell::Plugin& plugin, const char* fn, boost::json::object args,
                                  std::string window = "main") {
    auto promise = std::make_shared<std::promise<core::CmdResult>>();
    auto answer = promise->get_future();
    core::spawn_detached(
        [](decltype(shell::PluginFunction::async) f, std::string name, boost::json::object o, std::string w,
           std::shared_ptr<std::promise<core::CmdResult>> p) -> boost::asio::awaitable<void> {
            core::Args a(name, o);
            p->set_value(co_await f(a, w));
        }(plugin.find(fn)->async, "plugin:" + plugin.name() + "|" + fn, std::move(args), std::move(window), promise),
        "test call");
    return answer.get();
}

}  // namespace testplugin
