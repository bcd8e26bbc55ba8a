#pragma once
// Desktop notifications through the freedesktop notification service on the session bus, shown
// now or at a wall-clock time. Scheduled ones live in memory while the process lives.
//
// Threads: every member may be called from any thread; D-Bus calls block, so callers run them on
// the blocking pool. Timers run on the runtime's io_context. `mu_` guards the tables.

#include <boost/asio/system_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace shell::plugins {

struct Notice {
    std::int64_t id = 0;  // the page's id; a new notice with the same id replaces the shown one
    std::string title;
    std::string body;
    std::string icon;  // an icon name or an absolute file path; anything else is left out
};

class Notifications {
public:
    using Clock = std::chrono::system_clock;

    // Whether a notification service is on the session bus (running or startable).
    bool service_available();
    // Shows it now; blocks on the bus (at most a few seconds).
    core::Status show(const Notice& n);
    // Shows it at `at` (at once when that has passed); replaces a pending one with the same id.
    void schedule(Notice n, Clock::time_point at);
    // Drops the pending notices with these ids; answers how many were pending.
    int cancel(const std::vector<std::int64_t>& ids);
    struct Pending {
        Notice notice;
        Clock::time_point at;
    };
    std::vector<Pending> pending();

private:
    struct Entry {
        Pending what;
        std::shared_ptr<boost::asio::system_timer> timer;
        std::uint64_t generation = 0;
    };
    void fire(std::int64_t id, std::uint64_t generation);

    std::mutex mu_;
    std::map<std::int64_t, Entry> pending_;          // guarded by mu_
    std::map<std::int64_t, std::uint32_t> shown_;    // guarded by mu_: page id → service id
    std::uint64_t next_generation_ = 1;              // guarded by mu_
};

}  // namespace shell::plugins
