/*
 * Holds a converter process and its tasks, and ends them from whichever thread asks first. A
 * session is filled by adopt and then run; the watchdog takes the child out with take_child. The
 * endings share the stopping flag, which is set before anything is released, so late arrivals can
 * see that a teardown began. Children and tasks are moved out under their lock and released or
 * cancelled after it.
 */
#include "converter/session.hpp"

#include <boost/asio/strand.hpp>
#include <boost/json/object.hpp>

#include "core/events.hpp"
#include "core/runtime.hpp"

namespace converter {

namespace asio = boost::asio;

Session::Session(std::string session_id, std::string_view error_event)
    : id(std::move(session_id)), error_event_(error_event) {}

void Session::adopt(core::Child child) {
    std::lock_guard lk(child_mu_);
    killer_ = child.killer();
    child_.emplace(std::move(child));
}

std::optional<core::Child> Session::take_child() {
    std::lock_guard lk(child_mu_);
    return std::exchange(child_, std::nullopt);
}

void Session::run(std::vector<core::Task> io, core::Task watchdog) {
    {
        std::lock_guard lk(tasks_mu_);
        for (auto& t : io) tasks_.push_back(std::move(t));
    }
    {
        std::lock_guard lk(watchdog_mu_);
        std::swap(watchdog_, watchdog);
    }
    // A teardown sets stopping before it empties the lists. If it ran before the tasks were
    // stored, the flag is seen here and a second pass ends them.
    if (stopping) teardown();
}

void Session::mark_activity() {
    std::lock_guard lk(last_mu_);
    last_output_ = Clock::now();
}

Clock::time_point Session::last_output() const {
    std::lock_guard lk(last_mu_);
    return last_output_;
}

void Session::finish_with_error(const std::string& detail) {
    // The exchange lets one caller through to the event; a failure that follows a stop is torn
    // down silently.
    const bool was = stopping.exchange(true);
    teardown_io();
    if (was) return;
    boost::json::object payload;
    payload["sessionId"] = id;
    payload["detail"] = detail;
    core::events::emit(error_event_, std::move(payload));
}

// May run more than once. A later pass finds no child or tasks but calls both hooks again, so
// overrides must bear repetition.
void Session::teardown_io() {
    stopping = true;
    on_teardown();
    stop.notify_one();
    on_stop();
    std::optional<core::Child> unowned;
    {
        std::lock_guard lk(child_mu_);
        killer_.kill();
        unowned = std::exchange(child_, std::nullopt);
    }
    unowned.reset();  // a converter the watchdog never took: reaped by the runtime
    std::vector<core::Task> tasks;
    {
        std::lock_guard lk(tasks_mu_);
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.cancel();
}

void Session::teardown() {
    teardown_io();
    core::Task w;
    {
        std::lock_guard lk(watchdog_mu_);
        w = std::exchange(watchdog_, core::Task());
    }
    w.cancel();
}

// Unlike teardown_io, leaves child_ in place and does not call on_teardown.
void Session::shutdown() {
    stopping = true;
    stop.notify_one();
    on_stop();
    {
        std::lock_guard lk(child_mu_);
        killer_.kill();
    }
    std::vector<core::Task> tasks;
    {
        std::lock_guard lk(tasks_mu_);
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.cancel();
    core::Task w;
    {
        std::lock_guard lk(watchdog_mu_);
        w = std::exchange(watchdog_, core::Task());
    }
    w.cancel();
}

asio::awaitable<void> Session::finished() {
    // Runs inside the watchdog's own coroutine, so the watchdog task is not cancelled here.
    teardown_io();
    co_return;
}

core::Task spawn_task(asio::awaitable<void> body, const char* what) {
    return core::Task::spawn(asio::make_strand(core::Runtime::get().executor()), std::move(body), what);
}

namespace {
asio::awaitable<void> read_stderr(std::shared_ptr<Session> s, core::Child::Pipe err) {
    // The coroutine's shared pointer keeps the session, and so the tail, alive while the pipe is
    // read.
    co_await s->stderr_tail.read_from(std::move(err));
}
}  // namespace

core::Task spawn_stderr_task(std::shared_ptr<Session> session, core::Child::Pipe err, const char* what) {
    return spawn_task(read_stderr(std::move(session), std::move(err)), what);
}

}  // namespace converter
