#pragma once
// An asynchronous mutex: lock() may be awaited across other waits without holding a thread.
// Waiters are woken one at a time on unlock. Safe from any thread; a cancelled lock() leaves the
// mutex as it was.

#include <boost/asio/awaitable.hpp>

#include <mutex>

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
            if (m_) std::exchange(m_, nullptr)->unlock();
        }

    private:
        AsyncMutex* m_ = nullptr;
    };

    boost::asio::awaitable<Guard> lock() {
        for (;;) {
            {
                std::lock_guard lk(mu_);
                if (!locked_) {
                    locked_ = true;
                    co_return Guard(this);
                }
            }
            co_await wake_.async_wait();
        }
    }

private:
    void unlock() {
        {
            std::lock_guard lk(mu_);
            locked_ = false;
        }
        wake_.notify_one();
    }
    std::mutex mu_;
    bool locked_ = false;
    Notify wake_;
};

}  // namespace core
