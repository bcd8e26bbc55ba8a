/*
 * Follows one converter from its start to its end by racing its exit against output, stop and time
 * limits. watch takes the child from the session, waits in two phases, and passes the winner to
 * on_exit, stopped or a timeout report. When one side of a race finishes, the others are
 * cancelled. Results flow back through the session: finish_with_error for failures, finished and
 * stopped for the rest.
 */
#include "converter/watchdog.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

namespace converter {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using SessionPtr = std::shared_ptr<Session>;

namespace {

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Completes when `stall_seconds` whole seconds passed since the last output while no send waited.
// Sleeps until that can first be true instead of waking each `stall_poll` (its least sleep).
asio::awaitable<void> wait_for_stall(SessionPtr s, Timings t) {
    const auto limit = std::chrono::seconds(t.stall_seconds);
    for (;;) {
        // With a limit of 20 s and the last output 5 s ago this sleeps 15 s. Once the limit has
        // passed, left is negative, and stall_poll keeps the loop from spinning while a send
        // waits.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->last_output() + limit - Clock::now());
        co_await sleep(std::max(left, t.stall_poll));
        if (s->sending) continue;
        // Read again after the sleep, as output may have arrived meanwhile. The cast truncates, so
        // 19.9 s counts as 19 and the loop goes on.
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s->last_output()).count();
        if (whole >= t.stall_seconds) co_return;
    }
}

asio::awaitable<void> kill_and_reap(core::Child& child) {
    // The wait after the kill collects the exit status, so no zombie process stays behind.
    child.kill();
    (void)co_await child.wait();
}

asio::awaitable<void> on_exit(SessionPtr s, core::Result<core::ExitStatus, int> st, Timings t) {
    if (st && st->success()) {
        co_await s->finished();
        co_return;
    }
    // Must precede finish_with_error, which cancels the session's I/O tasks and could cut off the
    // last error lines.
    co_await s->stderr_tail.settle(t.stderr_grace);
    if (!st) s->finish_with_error("OTHER:ffmpeg wait failed: " + std::string(std::strerror(st.error())) + s->stderr_tail.suffix());
    else s->finish_with_error("OTHER:ffmpeg exited with " + st->to_string() + s->stderr_tail.suffix());
}

asio::awaitable<void> stopped(SessionPtr s, core::Child& child) {
    co_await kill_and_reap(child);
    s->stopped();
}

asio::awaitable<void> watch(SessionPtr s, core::SignalReceiver first, Timings t) {
    std::optional<core::Child> child = s->take_child();
    // A teardown that came first has already taken the child, so nothing is left to watch.
    if (!child) co_return;

    asio::steady_timer limit(co_await asio::this_coro::executor, t.first_output);
    // The index of the result follows the order of the operands: 0 exit, 1 first output, 2 stop, 3
    // time limit. Reordering them means renumbering the cases.
    auto phase1 = co_await (child->wait() || first.async_wait(asio::use_awaitable) || s->stop.async_wait(asio::use_awaitable) ||
                            limit.async_wait(asio::use_awaitable));
    switch (phase1.index()) {
        case 0: co_await on_exit(s, std::get<0>(std::move(phase1)), t); co_return;
        case 2: co_await stopped(s, *child); co_return;
        case 3: {
            co_await kill_and_reap(*child);
            const auto within = std::chrono::duration_cast<std::chrono::seconds>(t.first_output).count();
            s->finish_with_error("TIMEOUT:no output from ffmpeg within " + std::to_string(within) + "s");
            co_return;
        }
        default: break;  // first output, or its sender released unsent
    }
    // The order again fixes the indexes: 0 exit, 1 stall, 2 stop, the last handled by default.
    auto phase2 = co_await (child->wait() || wait_for_stall(s, t) || s->stop.async_wait(asio::use_awaitable));
    switch (phase2.index()) {
        case 0: co_await on_exit(s, std::get<0>(std::move(phase2)), t); co_return;
        case 1:
            co_await kill_and_reap(*child);
            co_await s->stderr_tail.settle(t.stderr_grace);
            s->finish_with_error("TIMEOUT:no output from ffmpeg for " + std::to_string(t.stall_seconds) + "s" + s->stderr_tail.suffix());
            co_return;
        default: co_await stopped(s, *child); co_return;
    }
}

}  // namespace

core::Task spawn_watchdog(SessionPtr session, core::SignalReceiver first, Timings timings, const char* what) {
    return spawn_task(watch(std::move(session), std::move(first), timings), what);
}

}  // namespace converter
