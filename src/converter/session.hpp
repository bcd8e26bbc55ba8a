#pragma once
// A converter session: one converter process (an ffmpeg), the tasks that carry its output and keep
// its error lines, and the watchdog that owns it (watchdog.hpp). The live audio proxy and the remux
// proxy derive their sessions from this one; what they do with the output, and what a stop or a
// finished converter means to them, stays theirs (the hooks at the end).
//
// Endings: finish_with_error() reports a failure once, as `error_event` {sessionId, detail}, and
// never after a teardown began; teardown_io() stops the I/O (never waits); teardown() also cancels
// the watchdog; shutdown() is the exit-time end, which kills and cancels but releases nothing.
//
// Locks: every std::mutex below guards only the member named with it and is held for a take, swap
// or store, never across a wait and never two at once. The killer kills the converter wherever it
// is held (here or in the watchdog), from any thread.
//
// Shared with it elsewhere: finding and probing a converter (core/converter.hpp, resolve.hpp), the
// error lines (core/stderr_tail.hpp) and the player's "/live" answer (core/live_output.hpp).

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child.hpp"
#include "core/notify.hpp"
#include "core/stderr_tail.hpp"
#include "core/task.hpp"

namespace converter {

using Clock = std::chrono::steady_clock;

class Session {
public:
    Session(std::string id, std::string_view error_event);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    virtual ~Session() = default;

    const std::string id;

    core::StderrTail stderr_tail;
    core::Notify stop;                  // wakes the watchdog
    std::atomic<bool> stopping{false};  // set once a teardown has begun; never cleared
    std::atomic<bool> sending{false};   // the output waits to hand over a chunk: no stall is counted

    // Keeps the converter, and its killer, until the watchdog takes it.
    void adopt(core::Child child);
    std::optional<core::Child> take_child();
    // Records the I/O tasks and the watchdog; a teardown that ran meanwhile ends them at once.
    void run(std::vector<core::Task> io, core::Task watchdog);

    // The converter wrote output now.
    void mark_activity();
    Clock::time_point last_output() const;

    // Ends the session and emits the detail, only for the first caller and only before any teardown.
    void finish_with_error(const std::string& detail);
    // Marks the session stopping, wakes the watchdog, kills the converter and cancels the I/O tasks.
    void teardown_io();
    // teardown_io, then cancels the watchdog.
    void teardown();
    // At exit: marks stopping, wakes the watchdog, kills the converter, cancels every task.
    void shutdown();

    // Hooks. teardown_io: right after the session is marked stopping.
    virtual void on_teardown() {}
    // teardown_io and shutdown: after the watchdog is woken, for whatever else waits on the session.
    virtual void on_stop() {}
    // The watchdog's, after the converter exited with 0. By default the I/O is torn down.
    virtual boost::asio::awaitable<void> finished();
    // The watchdog's, after a stop woke it and the converter was killed and reaped.
    virtual void stopped() {}

private:
    const std::string error_event_;

    std::mutex child_mu_;
    std::optional<core::Child> child_;  // guarded by child_mu_; the watchdog takes it out
    core::Child::Killer killer_;        // guarded by child_mu_

    std::mutex tasks_mu_;
    std::vector<core::Task> tasks_;  // the I/O tasks; guarded by tasks_mu_

    std::mutex watchdog_mu_;
    core::Task watchdog_;  // guarded by watchdog_mu_

    mutable std::mutex last_mu_;
    Clock::time_point last_output_ = Clock::now();  // guarded by last_mu_
};

// Runs `body` on a strand of its own; `what` names it in the log when it fails.
core::Task spawn_task(boost::asio::awaitable<void> body, const char* what);
// Keeps the converter's error lines in the session's tail until the pipe ends.
core::Task spawn_stderr_task(std::shared_ptr<Session> session, core::Child::Pipe converter_stderr, const char* what);

}  // namespace converter
