#pragma once
// An asynchronous mutex: lock() may be awaited across other waits without holding a thread.
// Waiters are served in arrival order, each resuming on its own executor; the lock passes straight
// to the next waiter on unlock. Safe from any thread; a cancelled lock() leaves the mutex as it was.
// The guard unlocks when dropped (also when the holder's frame unwinds).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "core/notify.hpp"

namespace core {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->permit_.notify_one();
        }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() { permit_.notify_one(); }
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock() {
        co_await permit_.async_wait(boost::asio::use_awaitable);
        co_return Guard(this);
    }

private:
    Notify permit_;  // one permit: the mutex is free
};

}  // namespace core
