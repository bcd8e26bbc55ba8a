#pragma once
// Shared pieces of the external-player tests: running commands on the runtime, recording events,
// scripts in a private folder, and the check that no child is left behind.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"

namespace ep_test {

namespace fs = std::filesystem;

// The task and the promise belong to the spawned coroutine, which may still be unwinding when the
// caller already has the value.
template <class T>
T run(boost::asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    boost::asio::co_spawn(
        core::Runtime::get().executor(),
        [](boost::asio::awaitable<T> t, std::shared_ptr<std::promise<T>> d) -> boost::asio::awaitable<void> {
            d->set_value(co_await std::move(t));
        }(std::move(task), done),
        boost::asio::detached);
    return result.get();
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "players-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path script(const std::string& name, const std::string& body) const {
        auto p = path / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
        return p;
    }
};

class Events {
public:
    Events() {
        core::events::set_sink([this](std::string name, boost::json::value payload) {
            std::lock_guard lk(mu_);
            seen_.emplace_back(std::move(name), boost::json::serialize(payload));
        });
    }
    ~Events() { core::events::set_sink({}); }
    std::vector<std::pair<std::string, std::string>> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (seen().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> seen_;
};

// Processes whose parent is this test program, zombies included.
inline std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat(fs::path("/proc") / e->d_name / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// Waits a little for ended children to be reaped, then expects none.
inline void expect_no_children() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!children().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(children().empty()) << "a child process is left behind";
}

inline bool process_exists(pid_t pid) { return fs::exists(fs::path("/proc") / std::to_string(pid)); }

}  // namespace ep_test
