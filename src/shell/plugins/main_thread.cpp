/*
 * Turns callback-style work on the main thread into something a coroutine can await. The call
 * suspends the task, queues `start` through Application::on_main, and posts the result back to the
 * task's own executor. A shared Waiter links the two sides and lives as long as some copy of the
 * callback does.
 */
#include "shell/plugins/main_thread.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>

#include "shell/app.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

namespace {
// Holds the resumption of one awaiting task; answers it once, from any thread.
struct Waiter {
    std::function<void(core::CmdResult)> resume;
    std::atomic<bool> done{false};
    void answer(core::CmdResult r) {
        // The exchange lets one caller through even when two threads answer together; the handler
        // is moved along on its way and cannot be run twice.
        if (done.exchange(true)) return;
        resume(std::move(r));
    }
    ~Waiter() { answer(core::fail(std::string("OTHER:the request ended without an answer"))); }
};
}  // namespace

// Not a coroutine itself: g++ 12 mishandles by-value parameters of coroutine frames.
asio::awaitable<core::CmdResult> await_on_main(std::function<void(MainDone)> start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(core::CmdResult)>(
        [](auto handler, std::function<void(MainDone)> start) {
            auto ex = asio::get_associated_executor(handler);
            // The handler can only be moved, but std::function needs copyable captures, so it is
            // shared through a pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto waiter = std::make_shared<Waiter>();
            waiter->resume = [h, ex](core::CmdResult r) {
                asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
            };
            Application::on_main([start = std::move(start), waiter]() mutable {
                start([waiter](core::CmdResult r) { waiter->answer(std::move(r)); });
            });
        },
        asio::use_awaitable, std::move(start));
}

}  // namespace shell::plugins
