#pragma once
// Task: a detached coroutine with a handle that can cancel it from any thread.
//
// - The body runs on the executor it was spawned on; give each task (or each group of tasks that
//   share state without locks) its own strand, so that cancellation and completion are serialised.
// - cancel() posts a terminal cancellation to that executor; it takes effect at the task's current or
//   next wait, which then throws operation_aborted; everything the task holds is released as its
//   frame unwinds. Cancelling a finished task does nothing.
// - Releasing a handle does not cancel the task (the task is detached); call cancel() for that.
// - An exception escaping the body, other than the cancellation itself, is logged with `what`.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace core {

class Task {
public:
    Task() = default;
    static Task spawn(boost::asio::any_io_executor ex, boost::asio::awaitable<void> body, const char* what);

    void cancel() const;
    bool finished() const;
    explicit operator bool() const { return static_cast<bool>(s_); }

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace core
