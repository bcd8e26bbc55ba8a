#pragma once
// Notify and OneShot: the small waiting primitives of the runtime, safe from any thread.
//
// Notify: notify_one() wakes one waiter; with nobody waiting it leaves a single pending permit that
// the next wait() consumes at once (several notifications while nobody waits still leave one).
// notify_waiters() wakes everybody waiting now and leaves no permit.
//
// OneShot<T>: a channel for one value. The sender sends at most once; dropping an unsent sender also
// wakes the receiver, which then receives nothing. Sending succeeds while the receiver exists.
//
// Ownership: each primitive shares its state with its waiters, so a wait in flight keeps the state
// alive. Waits complete on the waiter's executor; a wait that may be cancelled (by a task's
// cancellation or an awaitable operator) must run on a strand, see wait_queue.hpp.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/wait_queue.hpp"

namespace core {

class Notify {
public:
    Notify() : s_(std::make_shared<State>()) {}

    void notify_one() {
        std::optional<detail::WaitHandler> h;
        {
            std::lock_guard lk(s_->mu);
            h = s_->waits.take_one();
            if (!h) s_->permit = true;
        }
        if (h) detail::complete_wait(std::move(*h), {});
    }

    void notify_waiters() {
        std::vector<detail::WaitHandler> hs;
        {
            std::lock_guard lk(s_->mu);
            hs = s_->waits.take_all();
        }
        for (auto& h : hs) detail::complete_wait(std::move(h), {});
    }

    // Completes with an empty error code when notified, operation_aborted when cancelled.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto async_wait(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [s = s_](auto handler) {
                {
                    std::unique_lock lk(s->mu);
                    if (!s->permit) {
                        s->waits.park(s, std::move(handler));
                        return;
                    }
                    s->permit = false;
                }
                detail::complete_wait(detail::WaitHandler(std::move(handler)), {});
            },
            token);
    }

private:
    struct State {
        std::mutex mu;
        bool permit = false;
        detail::WaitQueue waits{mu};
    };
    std::shared_ptr<State> s_;
};

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mu;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    WaitQueue waits{mu};
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    // Delivers the value; false when it was already sent or the receiver is gone.
    bool send(T value) {
        if (!s_) return false;
        std::vector<detail::WaitHandler> hs;
        bool ok;
        {
            std::lock_guard lk(s_->mu);
            ok = !s_->receiver_gone;
            if (ok) s_->value.emplace(std::move(value));
            s_->sender_gone = true;
            hs = s_->waits.take_all();
        }
        s_.reset();
        for (auto& h : hs) detail::complete_wait(std::move(h), {});
        return ok;
    }
    bool sent_or_closed() const { return !s_; }
    // Drops the sender without sending; the receiver wakes with nothing.
    void close() {
        if (!s_) return;
        std::vector<detail::WaitHandler> hs;
        {
            std::lock_guard lk(s_->mu);
            s_->sender_gone = true;
            hs = s_->waits.take_all();
        }
        s_.reset();
        for (auto& h : hs) detail::complete_wait(std::move(h), {});
    }

private:
    std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
    ~OneShotReceiver() {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        s_->receiver_gone = true;
    }

    // Waits for the sender: completes once it has sent or is gone. Then take() gives the value.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto async_wait(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [s = s_](auto handler) {
                {
                    std::unique_lock lk(s->mu);
                    if (!s->sender_gone) {
                        s->waits.park(s, std::move(handler));
                        return;
                    }
                }
                detail::complete_wait(detail::WaitHandler(std::move(handler)), {});
            },
            token);
    }

    // The value, once sent; nothing before that or when the sender went away unsent.
    std::optional<T> take() {
        std::lock_guard lk(s_->mu);
        std::optional<T> v = std::move(s_->value);
        s_->value.reset();
        return v;
    }

    // Waits and takes: the value, or nothing when the sender was dropped unsent.
    boost::asio::awaitable<std::optional<T>> receive() {
        co_await async_wait();
        co_return take();
    }

private:
    std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto s = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// A one-shot signal without a value.
struct Signal {};
using SignalSender = OneShotSender<Signal>;
using SignalReceiver = OneShotReceiver<Signal>;
inline std::pair<SignalSender, SignalReceiver> make_signal() { return make_oneshot<Signal>(); }

}  // namespace core
