/*
 * Exercises the primitives that coroutines use to wake each other, pass values, stream chunks,
 * cancel and lock, driving them from plain threads and from the shared runtime. A step that must
 * finish goes through testutil::run, while one that must stay parked is spawned as a core::Task on
 * a strand. Parking is judged after a short sleep, and expected progress is polled with a bound,
 * so a missing wake-up ends in a failed check and not in a hang.
 */
#include "core/async_mutex.hpp"
#include "core/chunk_queue.hpp"
#include "core/notify.hpp"
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <future>
#include <mutex>
#include <vector>

#include "core/test_util.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Both parameters are taken by value, so the coroutine frame keeps the flag alive for as long as
// the task needs it.
asio::awaitable<void> wait_then_set(core::Notify n, std::shared_ptr<std::atomic<bool>> flag) {
    co_await n.async_wait();
    *flag = true;
}

TEST(Notify, KeepsOnePermitForTheNextWaiter) {
    core::Notify n;
    n.notify_one();
    n.notify_one();  // still one permit
    // Uses up the stored permit. Had the two notifications counted as two, the waiter spawned
    // below would set its flag unprompted and the check after the sleep would fail.
    testutil::run(n.async_wait());
    // The second wait has no permit: it needs a fresh notification.
    auto woke = std::make_shared<std::atomic<bool>>(false);
    auto t = core::Task::spawn(asio::make_strand(core::Runtime::get().executor()), wait_then_set(n, woke), "test");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(*woke);
    n.notify_one();
    // Polls for about one second at most (200 times 5 ms).
    for (int i = 0; i < 200 && !*woke; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*woke);
}

TEST(OneShot, DeliversTheValueOrNothingWhenTheSenderGoes) {
    {
        auto [tx, rx] = core::make_oneshot<int>();
        // Joined before receive() starts, so the value has to be kept until the receiver asks for
        // it.
        std::thread([tx = std::move(tx)]() mutable { tx.send(7); }).join();
        EXPECT_EQ(testutil::run(rx.receive()), std::optional<int>(7));
    }
    {
        auto [tx, rx] = core::make_oneshot<int>();
        // The lambda owns the sender and is destroyed without sending, which must end the wait
        // with nullopt.
        std::thread([tx = std::move(tx)]() mutable {}).join();
        EXPECT_EQ(testutil::run(rx.receive()), std::nullopt);
    }
    {
        auto [tx, rx] = core::make_oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1));
    }
}

// The loop ends on an empty receive, which needs both an empty queue and no sender left. The
// receiver is held by reference and must outlive the coroutine.
asio::awaitable<std::string> drain(core::ChunkReceiver& rx) {
    std::string all;
    while (auto c = co_await rx.receive()) all += c->view();
    co_return all;
}

TEST(ChunkQueue, ReceiverDrainsQueuedChunksAfterSendersAreGone) {
    auto [tx, rx] = core::make_chunk_queue(4);
    EXPECT_TRUE(tx.try_send(core::Chunk(std::string("a"))));
    // The copy is a sender in its own right: the queue ends only once both are released, and until
    // then drain would keep waiting.
    auto copy = tx;
    EXPECT_TRUE(copy.try_send(core::Chunk(std::string("b"))));
    tx.release();
    copy.release();
    EXPECT_EQ(testutil::run(drain(rx)), "ab");
}

// Written by the producer on a runtime thread and read by the test thread, hence the atomics.
struct Produced {
    std::atomic<int> sent{0};
    std::atomic<bool> refused{false};
};

asio::awaitable<void> produce(core::ChunkSender tx, std::shared_ptr<Produced> p) {
    for (int i = 0; i < 5; ++i) {
        // A false answer means the chunk was not taken, so the count below covers accepted chunks
        // only.
        if (!co_await tx.send(core::Chunk(std::string(1, char('0' + i))))) {
            p->refused = true;
            co_return;
        }
        ++p->sent;
    }
}

TEST(ChunkQueue, SenderWaitsForRoomAndLearnsWhenTheReceiverLeaves) {
    auto [tx, rx] = core::make_chunk_queue(2);
    auto p = std::make_shared<Produced>();
    auto producer = core::Task::spawn(asio::make_strand(core::Runtime::get().executor()), produce(tx, p), "producer");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(p->sent, 2);  // full: the third send waits
    EXPECT_EQ(rx.queued(), 2u);
    // Taking "0" frees one of the two slots: the waiting "2" gets in, sent goes from 2 to 3, and
    // "3" becomes the send that waits.
    auto first = rx.try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view(), "0");
    for (int i = 0; i < 200 && p->sent < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(p->sent, 3);
    rx.close();  // the waiting fourth send answers false
    for (int i = 0; i < 200 && !producer.finished(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(producer.finished());
    EXPECT_TRUE(p->refused);
    EXPECT_TRUE(tx.closed());
}

TEST(Task, CancelStopsAWaitingTaskAndReleasesWhatItHolds) {
    auto [tx, rx] = core::make_chunk_queue(1);
    auto holder = std::make_shared<int>(1);
    std::weak_ptr<int> watch = holder;
    // The lambda captures nothing and gets everything as arguments, because parameters move into
    // the coroutine frame while captures would die with the temporary lambda. Destroying the frame
    // is therefore what frees the receiver and the holder.
    auto t = core::Task::spawn(asio::make_strand(core::Runtime::get().executor()),
                               [](core::ChunkReceiver rx, std::shared_ptr<int> keep) -> asio::awaitable<void> {
                                   co_await rx.receive();  // never fed
                               }(std::move(rx), std::move(holder)),
                               "waiter");
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(t.finished());
    t.cancel();
    for (int i = 0; i < 200 && !t.finished(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(t.finished());
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(tx.closed());  // the receiver went with the task
}

// Gives the received value when the receiver wins, -2 if its sender went away without sending, and
// -1 if the notification came first.
asio::awaitable<int> race(core::Notify never, core::OneShotReceiver<int> rx) {
    using namespace asio::experimental::awaitable_operators;
    auto v = co_await (never.async_wait(asio::use_awaitable) || rx.receive());
    co_return v.index() == 1 ? std::get<1>(v).value_or(-2) : -1;
}

TEST(Notify, WaitUnderAnAwaitableOperatorIsCancelledWhenTheOtherSideWins) {
    using namespace asio::experimental::awaitable_operators;
    core::Notify never;
    auto [tx, rx] = core::make_oneshot<int>();
    // The delay gives both sides time to park, so the value arrives while the notification wait is
    // pending and has to be cancelled.
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send(5);
    });
    auto r = testutil::run(race(never, std::move(rx)), 10s);
    sender.join();
    EXPECT_EQ(r, 5);
    // The abandoned wait left no permit behind and no parked waiter: a notification now is kept.
    never.notify_one();
    // Returns only if the permit was stored; had the cancelled wait swallowed it, this would throw
    // after five seconds.
    testutil::run(never.async_wait(), 5s);
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
    core::AsyncMutex m;
    // Taken before any task starts, so all three must queue up behind it.
    auto held = testutil::run(m.lock());
    // One strand for all three tasks makes them reach lock() in the order they were spawned, which
    // is what gives the expected 1, 2, 3 its meaning.
    auto strand = asio::make_strand(core::Runtime::get().executor());
    std::mutex mu;
    std::vector<int> order;
    std::vector<core::Task> tasks;
    for (int i = 1; i <= 3; ++i)
        tasks.push_back(core::Task::spawn(strand, [](core::AsyncMutex& m, int i, std::mutex& mu, std::vector<int>& order) -> asio::awaitable<void> {
            auto guard = co_await m.lock();
            std::lock_guard lk(mu);
            order.push_back(i);
        }(m, i, mu, order), "waiter"));
    // Work posted after the three starts runs once each is parked on the lock.
    std::promise<void> parked;
    asio::post(strand, [&] { parked.set_value(); });
    parked.get_future().wait();
    held.unlock();
    // The tasks refer to the mutexes and the vector by reference, so they are given time to
    // finish, up to two seconds each, before the result is read.
    for (auto& t : tasks)
        for (int i = 0; i < 400 && !t.finished(); ++i) std::this_thread::sleep_for(5ms);
    std::lock_guard lk(mu);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Free again afterwards.
    testutil::run(m.lock(), 5s);
}

}  // namespace
