#pragma once
// A lock that coroutines wait for without blocking a thread. Waiters are served in arrival
// order; the guard releases on scope exit (also when the holder's frame unwinds).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace external_player {

class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<AsyncLock> l) : lock_(std::move(l)) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&& o) noexcept {
            release();
            lock_ = std::move(o.lock_);
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (auto l = std::exchange(lock_, nullptr)) l->unlock();
        }

    private:
        std::shared_ptr<AsyncLock> lock_;
    };

    boost::asio::awaitable<Guard> acquire() {
        // Named, not built inside the co_await expression: GCC 12 destroys such temporaries twice.
        auto initiation = [self = shared_from_this()](auto handler) {
            auto ex = boost::asio::get_associated_executor(handler);
            std::function<void()> resume = [h = std::make_shared<decltype(handler)>(std::move(handler)), ex]() mutable {
                boost::asio::post(ex, [h] { std::move(*h)(); });
            };
            std::unique_lock lk(self->mu_);
            if (!self->held_) {
                self->held_ = true;
                lk.unlock();
                resume();
            } else {
                self->waiters_.push_back(std::move(resume));
            }
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(initiation),
                                                                                          boost::asio::use_awaitable);
        co_return Guard(shared_from_this());
    }

private:
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard lk(mu_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();  // the lock passes straight to the next waiter
    }

    std::mutex mu_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace external_player
