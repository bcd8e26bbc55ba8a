/*
 * Checks how downloads are held back, queued, stopped and watched. The tests share process-wide
 * state with the code they test: the job registry, the timings, the hold deadline and an
 * adjustable clock. The fixture shortens the timings and clears the registry and the hold around
 * each test, but a test that shifts the clock must shift it back itself. Coroutines run to
 * completion on a context of their own, so a test can measure how long a wait took.
 */
#include "vault/jobs.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support.hpp"
#include "vault/commands.hpp"

namespace vault {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs a coroutine to its end on a private single-threaded context.
template <class T>
T run(asio::awaitable<T> aw) {
    // The coroutine writes to locals by reference, which is sound because io.run() returns only
    // when no work is left. The optional lets T be a type without a default constructor.
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); }, asio::detached);
    io.run();
    return std::move(*out);
}
void run(asio::awaitable<void> aw) {
    asio::io_context io;
    asio::co_spawn(io, std::move(aw), asio::detached);
    io.run();
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = timings();
        // Short periods keep the tests quick, and the time limits below are chosen to fit them: a
        // watch that looks every 20 ms reacts long before 200 ms.
        timings().tick = 20ms;
        timings().stop_poll = 2ms;
        set_hold(0);
    }
    void TearDown() override {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.clear();
        timings() = saved;
        set_hold(0);
    }
    // Registers a copy of the job. The copy shares the stop flag with the returned one, so a test
    // sees a cancel made through the registry and can set the flag for a registered job.
    Job add(const std::string& id) {
        Job j;
        j.turn = take_turn();
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.emplace(id, j);
        return j;
    }
    void remove(const std::string& id) {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.erase(id);
    }
    Timings saved;
};

TEST_F(JobsTest, HoldsAreReplacedBackOffsOnlyRaise) {
    auto& deadline = hold_until_ms();
    // Allows two seconds either way. The margin is added rather than subtracted because the values
    // are unsigned and a difference below zero would wrap.
    auto near = [](std::uint64_t got, std::uint64_t want) { return got + 2000 >= want && got <= want + 2000; };
    // The steps build on each other: each starts from the deadline the one before left. That is
    // why the last one clears the hold first; otherwise the 14,400 s already set would hide a
    // back-off that did nothing.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint64_t seconds_from_now;  // 0: no hold
    } steps[] = {
        {"hold 20", [] { (void)vault_hold(20); }, 20},
        {"back-off 60 over a 20 s hold", [] { back_off(60); }, 60},
        {"back-off 10 does not lower", [] { back_off(10); }, 60},
        {"hold 20 lowers", [] { (void)vault_hold(20); }, 20},
        {"hold 0 clears", [] { (void)vault_hold(0); }, 0},
        {"hold 100,000 is capped at 4 h", [] { (void)vault_hold(100'000); }, 14'400},
        {"back-off 0 changes nothing", [] { back_off(0); }, 14'400},
        {"back-off 100,000 is capped too", [] { (void)vault_hold(0); back_off(100'000); }, 14'400},
    };
    for (auto& s : steps) {
        s.act();
        const std::uint64_t now = now_ms();
        if (s.seconds_from_now == 0) {
            EXPECT_EQ(deadline.load(), 0u) << s.what;
            EXPECT_FALSE(hold_active()) << s.what;
        } else {
            EXPECT_TRUE(near(deadline.load(), now + s.seconds_from_now * 1000)) << s.what;
            EXPECT_TRUE(hold_active()) << s.what;
        }
    }
    // A hold lapses by itself once the clock passes it.
    (void)vault_hold(20);
    // One millisecond past the 20 s hold. The deadline itself is not cleared, only overtaken by
    // the clock.
    shift_clock_ms(20'001);
    EXPECT_FALSE(hold_active());
    shift_clock_ms(-20'001);
}

TEST_F(JobsTest, OnlyTheSmallestRegisteredTurnRuns) {
    // With an empty registry no turn may run, so a turn alone is not enough; its job has to be
    // registered.
    EXPECT_FALSE(is_turn(0));
    Job a = add("a"), b = add("b");
    EXPECT_TRUE(is_turn(a.turn));
    EXPECT_FALSE(is_turn(b.turn));
    Job c = add("c");
    // Removing the smallest turn passes the right to run to b, the next one, while c goes on
    // waiting.
    remove("a");
    EXPECT_TRUE(is_turn(b.turn));
    EXPECT_FALSE(is_turn(c.turn));
    EXPECT_LT(a.turn, b.turn);
    EXPECT_LT(b.turn, c.turn);
}

TEST_F(JobsTest, CancelMarksOnlyARegisteredJob) {
    Job a = add("a");
    // An unknown id is answered with null just like a known one, so the caller cannot see from the
    // answer whether a job was marked.
    EXPECT_TRUE(vault_cancel("other")->is_null());
    EXPECT_FALSE(a.stop->load());
    EXPECT_TRUE(vault_cancel("a")->is_null());
    EXPECT_TRUE(a.stop->load());
}

TEST_F(JobsTest, WaitForStopWaitsOnlyForAStoppingJobAndAtMostFortyPolls) {
    auto timed = [&](const std::string& id) {
        auto t0 = std::chrono::steady_clock::now();
        run(wait_for_stop(id));
        return std::chrono::steady_clock::now() - t0;
    };
    // With 5 ms polls the full wait is 40 × 5 = 200 ms. Returning at once must take under 100 ms,
    // and the job that leaves after about 25 ms must end the wait before 150 ms.
    timings().stop_poll = 5ms;
    // "At once" is measured against the 40 polls a stuck job costs, with room for a busy machine.
    add("running");
    EXPECT_LT(timed("running"), 20 * timings().stop_poll);
    EXPECT_LT(timed("absent"), 20 * timings().stop_poll);
    Job stuck = add("stuck");
    stuck.stop->store(true);
    auto waited = timed("stuck");
    EXPECT_GE(waited, 40 * timings().stop_poll);
    // A stopping job that leaves the registry ends the wait at the next poll.
    Job leaving = add("leaving");
    leaving.stop->store(true);
    std::thread remover([&] {
        std::this_thread::sleep_for(5 * timings().stop_poll);
        remove("leaving");
    });
    auto t = timed("leaving");
    remover.join();
    EXPECT_LT(t, 30 * timings().stop_poll);
}

TEST_F(JobsTest, TheActivityMarkerFollowsTheRegistry) {
    test::TempDir dir;
    const auto marker = dir.path() / "downloading";
    note_activity(dir.path());
    EXPECT_FALSE(std::filesystem::exists(marker));
    add("a");
    note_activity(dir.path());
    EXPECT_TRUE(std::filesystem::exists(marker));
    // A second call with the marker already there must leave it in place.
    note_activity(dir.path());
    EXPECT_TRUE(std::filesystem::exists(marker));
    remove("a");
    note_activity(dir.path());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(JobsTest, AWatchCancelsWithinATickOfAStopOrAHoldAndOnlyThen) {
    struct Case {
        const char* what;
        std::function<void(std::atomic<bool>&)> at_50ms;
        bool fired;
    } cases[] = {
        {"neither", [](std::atomic<bool>&) {}, false},
        {"stop", [](std::atomic<bool>& stop) { stop = true; }, true},
        {"hold", [](std::atomic<bool>&) { (void)vault_hold(20); }, true},
        {"hold already over", [](std::atomic<bool>&) { (void)vault_hold(20); shift_clock_ms(20'001); }, false},
    };
    for (auto& c : cases) {
        // The hold case leaves its hold active, which would fire the watch of the next case.
        set_hold(0);
        std::atomic<bool> stop{false};
        bool fired = false, cancelled = false;
        auto t0 = std::chrono::steady_clock::now();
        // The lambda holds the captured references and lives until the end of this full
        // expression, so it outlasts the coroutine that run drives.
        run([&]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            // The "transfer": a wait of 300 ms that the watch may cancel.
            auto op = std::make_shared<asio::steady_timer>(ex, 300ms);
            asio::steady_timer later(ex, 50ms);
            // Both calls of the last case run inside this one handler on the only thread, so the
            // hold has lapsed before the watch can look again.
            later.async_wait([&](auto) { c.at_50ms(stop); });
            std::function<void()> drop = [op] { op->cancel(); };
            Watch watch(ex, stop, std::move(drop));
            // as_tuple returns the error code instead of throwing, so a cancelled wait can be told
            // from one that ran its 300 ms.
            auto [ec] = co_await op->async_wait(asio::as_tuple(asio::use_awaitable));
            cancelled = ec == asio::error::operation_aborted;
            fired = watch.fired();
        }());
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(fired, c.fired) << c.what;
        EXPECT_EQ(cancelled, c.fired) << c.what;
        if (c.fired)
            EXPECT_LT(took, 200ms) << c.what;
        else
            EXPECT_GE(took, 300ms) << c.what;
        // Undone only after the checks; the duration is unaffected because it comes from
        // steady_clock.
        if (std::string_view(c.what) == "hold already over") shift_clock_ms(-20'001);
    }
}

}  // namespace
}  // namespace vault
