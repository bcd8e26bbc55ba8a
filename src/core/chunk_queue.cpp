/*
 * Passes chunks from any number of senders to a receiver through one shared state, whose mutex
 * guards the deque, the sender count and both wait lists. A sender that finds no room, or a
 * receiver that finds nothing, parks a handler in wait_until(); the opposite side takes that
 * handler out under the mutex and completes it after unlocking. A wake is only a hint, so send()
 * and receive() check the state again before acting. release() counts senders down towards the
 * end, and close() drops what is queued.
 */
#include "core/chunk_queue.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/system/system_error.hpp>

namespace core {

namespace asio = boost::asio;
using detail::ChunkQueueState;

namespace {
// Waits on one of the queue's wait lists until `ready` holds (checked under the mutex).
template <class Ready>
asio::awaitable<void> wait_until(std::shared_ptr<ChunkQueueState> s, detail::WaitQueue ChunkQueueState::*list,
                                 Ready ready) {
    // A parked handler that is completed leaves `done` false, so the loop tests `ready` again;
    // only a test that passes under the mutex ends the wait.
    for (;;) {
        bool done = false;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
            [&](auto handler) {
                {
                    // Testing and parking under one lock closes the gap after the caller's own
                    // check: a chunk queued in that gap is seen here instead of being waited for.
                    std::lock_guard lk(s->mu);
                    if (!ready(*s)) {
                        ((*s).*list).park(s, std::move(handler));
                        return;
                    }
                    done = true;
                }
                detail::complete_wait(detail::WaitHandler(std::move(handler)), {});
            },
            asio::use_awaitable);
        if (done) co_return;
    }
}

void wake_all(std::vector<detail::WaitHandler> hs) {
    for (auto& h : hs) detail::complete_wait(std::move(h), {});
}
}  // namespace

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity) {
    auto s = std::make_shared<ChunkQueueState>(capacity == 0 ? 1 : capacity);
    return {ChunkSender(s), ChunkReceiver(s)};
}

// Counts itself in. Moves do not count, since they leave the source empty, so the pair from
// make_chunk_queue() starts with exactly one sender.
ChunkSender::ChunkSender(std::shared_ptr<ChunkQueueState> s) : s_(std::move(s)) {
    std::lock_guard lk(s_->mu);
    ++s_->senders;
}

ChunkSender::ChunkSender(const ChunkSender& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    ++s_->senders;
}

void ChunkSender::release() {
    if (!s_) return;
    std::vector<detail::WaitHandler> hs;
    {
        std::lock_guard lk(s_->mu);
        // Zero senders is what receive() takes as the end, so every parked receiver must wake to
        // see it.
        if (--s_->senders == 0) hs = s_->receivers.take_all();
    }
    s_.reset();
    wake_all(std::move(hs));
}

bool ChunkSender::closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return s_->receiver_gone;
}

bool ChunkSender::try_send(Chunk chunk) {
    if (!s_) return false;
    std::optional<detail::WaitHandler> h;
    {
        std::lock_guard lk(s_->mu);
        if (s_->receiver_gone || s_->queue.size() >= s_->capacity) return false;
        s_->queue.push_back(std::move(chunk));
        h = s_->receivers.take_one();
    }
    if (h) detail::complete_wait(std::move(*h), {});
    return true;
}

asio::awaitable<bool> ChunkSender::send(Chunk chunk) {
    // The local copy keeps the state alive if this handle is released while the coroutine is
    // suspended.
    auto s = s_;
    if (!s) co_return false;
    for (;;) {
        std::optional<detail::WaitHandler> h;
        bool queued = false;
        {
            std::lock_guard lk(s->mu);
            if (s->receiver_gone) co_return false;
            if (s->queue.size() < s->capacity) {
                // `chunk` is moved only on the path that returns, so a retry after a wait still
                // has it.
                s->queue.push_back(std::move(chunk));
                queued = true;
                h = s->receivers.take_one();
            }
        }
        if (h) detail::complete_wait(std::move(*h), {});
        if (queued) co_return true;
        co_await wait_until(s, &ChunkQueueState::senders_waiting,
                            [](ChunkQueueState& st) { return st.receiver_gone || st.queue.size() < st.capacity; });
    }
}

asio::awaitable<std::optional<Chunk>> ChunkReceiver::receive() {
    auto s = s_;
    if (!s) co_return std::nullopt;
    for (;;) {
        std::optional<detail::WaitHandler> h;
        std::optional<Chunk> got;
        {
            std::lock_guard lk(s->mu);
            // Chunks come before the end: with two queued and no sender left, two calls return
            // chunks and the third returns nothing.
            if (!s->queue.empty()) {
                got.emplace(std::move(s->queue.front()));
                s->queue.pop_front();
                h = s->senders_waiting.take_one();
            } else if (s->senders == 0) {
                co_return std::nullopt;
            }
        }
        if (got) {
            if (h) detail::complete_wait(std::move(*h), {});
            co_return got;
        }
        co_await wait_until(s, &ChunkQueueState::receivers,
                            [](ChunkQueueState& st) { return !st.queue.empty() || st.senders == 0; });
    }
}

std::optional<Chunk> ChunkReceiver::try_receive() {
    if (!s_) return std::nullopt;
    std::optional<detail::WaitHandler> h;
    std::optional<Chunk> got;
    {
        std::lock_guard lk(s_->mu);
        if (s_->queue.empty()) return std::nullopt;
        got.emplace(std::move(s_->queue.front()));
        s_->queue.pop_front();
        h = s_->senders_waiting.take_one();
    }
    if (h) detail::complete_wait(std::move(*h), {});
    return got;
}

std::size_t ChunkReceiver::queued() const {
    if (!s_) return 0;
    std::lock_guard lk(s_->mu);
    return s_->queue.size();
}

void ChunkReceiver::close() {
    if (!s_) return;
    std::vector<detail::WaitHandler> hs;
    {
        std::lock_guard lk(s_->mu);
        // Set before the waiters are woken, so that each one finds its condition met and send()
        // answers false.
        s_->receiver_gone = true;
        s_->queue.clear();
        hs = s_->senders_waiting.take_all();
    }
    s_.reset();
    wake_all(std::move(hs));
}

}  // namespace core
