/*
 * Gives a benchmark a throwaway vault under a fresh temporary directory and lets plain blocking
 * code drive the asynchronous download commands. The constructor redirects the environment, then
 * obtains the key, then listens for the events that end a download. A caller starts a download
 * through on_runtime and passes the same id to wait_end, which sleeps until the event sink has
 * recorded that id.
 */
#pragma once
// A private vault for a benchmark run: its own data directory, no credential store, the events of
// the downloads it starts.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "vault/device_key.hpp"

namespace vault::bench {

class PrivateVault {
public:
    PrivateVault() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "plim-vault-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-vault-bench", 1);
        // Has to follow the two setenv calls, so that a lookup through the environment finds the
        // private settings.
        key = *device_key();
        core::events::set_sink([this](std::string name, boost::json::value payload) {
            if (name != "qz:vault-done" && name != "qz:vault-error") return;
            std::lock_guard lock(mu_);
            ended_.insert(std::string(payload.as_object().at("id").as_string()));
            if (name == "qz:vault-error")
                std::fprintf(stderr, "download failed: %s\n", boost::json::serialize(payload).c_str());
            cv_.notify_all();
        });
    }
    ~PrivateVault() {
        // The sink captures `this`, so it is removed before the members go away.
        core::events::set_sink(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path vault() const { return root_ / "data" / "tv.plim.desktop" / "vault"; }
    const std::filesystem::path& root() const { return root_; }
    // Returns for a failed download as well as a finished one. Ids stay in the set, so an event
    // that came before the call is not missed, but a reused id returns at once; give each download
    // its own.
    void wait_end(const std::string& id) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return ended_.contains(id); });
    }

    // Blocks the calling thread until the coroutine has produced its value, so call it from
    // outside the runtime's threads.
    template <class T>
    static T on_runtime(boost::asio::awaitable<T> aw) {
        std::promise<T> p;
        auto f = p.get_future();
        boost::asio::co_spawn(
            core::Runtime::get().executor(),
            [](boost::asio::awaitable<T> aw, std::promise<T>* p) -> boost::asio::awaitable<void> {
                p->set_value(co_await std::move(aw));
            }(std::move(aw), &p),
            boost::asio::detached);
        return f.get();
    }

    Key key;

private:
    std::filesystem::path root_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> ended_;
};

}  // namespace vault::bench
