#pragma once
// Bounded chunk queue: many senders, one receiver, room for a fixed number of chunks.
//
// - send() waits for room instead of dropping data; it answers false once the receiver is gone.
// - The receiver keeps draining what was queued after every sender is gone; only then does
//   receive() answer "end" (nothing).
// - Senders are copyable handles; the queue's end is the moment the last copy is released.
// - Dropping the receiver discards what was queued and wakes every waiting sender with false.
// All members are safe from any thread; the state is guarded by one mutex, never held across a
// wait. Waits complete on the waiter's executor (see wait_queue.hpp for cancellation).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/chunk.hpp"
#include "core/wait_queue.hpp"

namespace core {

namespace detail {
struct ChunkQueueState {
    explicit ChunkQueueState(std::size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::deque<Chunk> queue;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_gone = false;
    WaitQueue receivers{mu};
    WaitQueue senders_waiting{mu};
};
}  // namespace detail

class ChunkSender {
public:
    ChunkSender() = default;
    explicit ChunkSender(std::shared_ptr<detail::ChunkQueueState> s);
    ChunkSender(const ChunkSender& o);
    ChunkSender(ChunkSender&& o) noexcept : s_(std::move(o.s_)) {}
    ChunkSender& operator=(ChunkSender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~ChunkSender() { release(); }

    // Queues `chunk`, waiting while the queue is full. False when the receiver is gone.
    boost::asio::awaitable<bool> send(Chunk chunk);
    // Queues without waiting. False when the queue is full or the receiver is gone.
    bool try_send(Chunk chunk);
    // True once the receiver has gone away.
    bool closed() const;
    // True when both handles feed the same queue.
    bool same_queue(const ChunkSender& o) const { return s_ && s_ == o.s_; }
    explicit operator bool() const { return static_cast<bool>(s_); }
    void release();

private:
    std::shared_ptr<detail::ChunkQueueState> s_;
};

class ChunkReceiver {
public:
    ChunkReceiver() = default;
    explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> s) : s_(std::move(s)) {}
    ChunkReceiver(ChunkReceiver&&) noexcept = default;
    ChunkReceiver& operator=(ChunkReceiver&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~ChunkReceiver() { close(); }

    // The next chunk, in order; nothing once the queue is empty and every sender is gone.
    boost::asio::awaitable<std::optional<Chunk>> receive();
    // The next chunk without waiting; nothing when none is queued.
    std::optional<Chunk> try_receive();
    // Chunks queued now.
    std::size_t queued() const;
    void close();

private:
    std::shared_ptr<detail::ChunkQueueState> s_;
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity);

}  // namespace core
