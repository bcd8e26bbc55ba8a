/*
 * Checks that core::run_blocking carries a callable's outcome back to the coroutine that awaits
 * it, whether that is a value, a failed Result or an exception. Each test hands a small coroutine
 * to on_runtime, which runs it on the shared runtime while the test thread waits, so the
 * assertions see finished values on the test's own thread.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/result.hpp"

namespace {

namespace asio = boost::asio;

// The get() call blocks until the coroutine has ended, which keeps the locals captured by
// reference valid, and it rethrows what the coroutine threw. The optional spares T a default
// constructor.
template <class T>
T on_runtime(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(
        core::Runtime::get().executor(),
        [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::use_future)
        .get();
    return std::move(*out);
}

struct Probe {
    std::string text;
    core::Result<std::string> operator()() const { return text + " done"; }
};

TEST(RunBlocking, ResultsWithOwningMembersArriveIntact) {
    // Repeated because a lifetime error need not show on a single pass. Strings of 40 and 64
    // characters exceed the usual small-string buffer, so they own heap memory.
    for (int i = 0; i < 200; ++i) {
        auto r = on_runtime([]() -> asio::awaitable<core::Result<std::string>> {
            co_return co_await core::run_blocking([] { return core::Result<std::string>(std::string(64, 'x')); });
        }());
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, std::string(64, 'x'));
        auto named = on_runtime([]() -> asio::awaitable<core::Result<std::string>> {
            Probe p{std::string(40, 'y')};
            co_return co_await core::run_blocking(std::move(p));
        }());
        ASSERT_TRUE(named);
        EXPECT_EQ(*named, std::string(40, 'y') + " done");
        // A failed Result is an ordinary return value here, so it must arrive without a throw.
        auto failed = on_runtime([]() -> asio::awaitable<core::Result<std::string>> {
            co_return co_await core::run_blocking([] { return core::Result<std::string>(core::fail("no disk")); });
        }());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "no disk");
    }
}

TEST(RunBlocking, TakesMoveOnlyCallables) {
    auto r = on_runtime([]() -> asio::awaitable<int> {
        // Named first: g++ 12 destroys owning temporaries of a co_await expression twice.
        auto fn = [p = std::make_unique<int>(41)] { return *p + 1; };
        co_return co_await core::run_blocking(std::move(fn));
    }());
    EXPECT_EQ(r, 42);
}

TEST(RunBlocking, AnExceptionReachesTheCaller) {
    auto r = on_runtime([]() -> asio::awaitable<std::string> {
        try {
            // The throw happens inside the callable and has to surface at this co_await for the
            // catch to see it; otherwise the text below comes back.
            co_await core::run_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::exception& e) {
            co_return std::string(e.what());
        }
        co_return std::string("no exception");
    }());
    EXPECT_EQ(r, "boom");
}

}  // namespace
