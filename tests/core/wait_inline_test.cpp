#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "core/notify.hpp"
#include "core/runtime.hpp"

namespace {

namespace asio = boost::asio;

// A waiter resumed by notify_one() never runs inside the notifier's own call, whatever executor it
// waits on (the notifier may be a producer's callback that must not be re-entered).
TEST(WaitQueue, WaitersNeverResumeInsideTheNotifier) {
    auto& io = core::Runtime::get().io();
    for (int variant = 0; variant < 3; ++variant) {
        core::Notify n;
        std::atomic<bool> notifying{false};
        std::atomic<std::thread::id> notifier{};
        std::promise<bool> inside;
        auto strand = asio::make_strand(io);
        auto waiter = [&]() -> asio::awaitable<void> {
            co_await n.async_wait();
            inside.set_value(notifying.load() && notifier.load() == std::this_thread::get_id());
        };
        if (variant == 0) asio::co_spawn(strand, waiter(), asio::detached);           // the notifier's strand
        else if (variant == 1) asio::co_spawn(io.get_executor(), waiter(), asio::detached);
        else asio::co_spawn(asio::make_strand(io), waiter(), asio::detached);         // another strand
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::promise<void> done;
        asio::post(strand, [&] {
            notifier = std::this_thread::get_id();
            notifying = true;
            n.notify_one();
            notifying = false;
            done.set_value();
        });
        done.get_future().wait();
        EXPECT_FALSE(inside.get_future().get()) << "variant " << variant;
    }
}

}  // namespace
