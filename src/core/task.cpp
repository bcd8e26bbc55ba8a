/*
 * Starts a detached coroutine and shares one State between its completion handler and the Task
 * handles. spawn() ties the coroutine to the state's cancellation signal; cancel() posts to the
 * same executor to emit it. The handler sets done, which turns later cancels into no-ops, and logs
 * what escaped.
 */
#include "core/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>

#include "core/log.hpp"

namespace core {

namespace asio = boost::asio;

// The signal is touched only on the task's executor; `done` may be read from anywhere.
struct Task::State {
    explicit State(asio::any_io_executor e) : ex(std::move(e)) {}
    asio::any_io_executor ex;
    asio::cancellation_signal signal;
    std::atomic<bool> done{false};
};

Task Task::spawn(asio::any_io_executor ex, asio::awaitable<void> body, const char* what) {
    Task t;
    t.s_ = std::make_shared<State>(ex);
    auto s = t.s_;
    // The handler holds s, so the signal behind the bound slot outlives the coroutine even when no
    // Task handle is left.
    asio::co_spawn(ex, std::move(body),
                   asio::bind_cancellation_slot(s->signal.slot(), [s, what](std::exception_ptr ep) {
                       s->done = true;
                       if (!ep) return;
                       try {
                           std::rethrow_exception(ep);
                       } catch (const boost::system::system_error& e) {
                           // The normal end of a cancelled task, so it is not logged.
                           if (e.code() == asio::error::operation_aborted) return;
                           log::error("plim_tv::core", "[runtime] {} failed: {}", what, e.what());
                       } catch (const std::exception& e) {
                           log::error("plim_tv::core", "[runtime] {} failed: {}", what, e.what());
                       } catch (...) {
                           log::error("plim_tv::core", "[runtime] {} failed", what);
                       }
                   }));
    return t;
}

void Task::cancel() const {
    if (!s_) return;
    auto s = s_;
    asio::post(s->ex, [s] {
        // Checked here on ex rather than in cancel(), because the task may finish before this
        // function runs.
        if (!s->done) s->signal.emit(asio::cancellation_type::terminal);
    });
}

bool Task::finished() const { return !s_ || s_->done; }

}  // namespace core
