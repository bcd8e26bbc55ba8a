/*
 * Turns a child's error stream into a short list of cleaned lines and lets other coroutines wait
 * for that stream to end. read_from() cuts blocks into lines and hands them to push(), which
 * stores them under mu_; lines() and suffix() copy them out under the same lock. Leaving
 * read_from() sets ended_ and wakes settle().
 */
#include "core/stderr_tail.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.hpp"

namespace core {

namespace asio = boost::asio;

void StderrTail::push(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The cut may split a UTF-8 sequence; its left-over bytes become U+FFFD. This runs before the
    // lock is taken.
    std::string text = text::utf8_lossy(line.substr(0, kMaxLine));
    std::lock_guard lk(mu_);
    if (lines_.size() >= kLines) lines_.pop_front();
    lines_.push_back(std::move(text));
}

std::vector<std::string> StderrTail::lines() const {
    std::lock_guard lk(mu_);
    return {lines_.begin(), lines_.end()};
}

std::string StderrTail::suffix() const {
    std::lock_guard lk(mu_);
    if (lines_.empty()) return "";
    std::string out = " (";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += " | ";
        out += lines_[i];
    }
    return out + ")";
}

void StderrTail::mark_ended() {
    // Set before the notifications, so a woken or later settle() already reads true.
    ended_ = true;
    ended_notify_.notify_waiters();
    ended_notify_.notify_one();
}

asio::awaitable<void> StderrTail::read_from(Child::Pipe err) {
    // Destroyed with the coroutine frame, so the mark does not depend on which exit is taken.
    struct Ended {
        StderrTail& t;
        ~Ended() { t.mark_ended(); }
    } ended{*this};
    std::vector<char> buf(kReadBuffer);
    std::string pending;
    for (;;) {
        auto [ec, n] = co_await err.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // as_tuple returns the error instead of throwing it, so bytes that came with it are kept.
        pending.append(buf.data(), n);
        std::size_t start = 0;
        for (;;) {
            auto nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            push(std::string_view(pending).substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
        // A line longer than kept is cut anyway; do not let it grow without end.
        if (pending.size() > kMaxLine * 4) pending.erase(kMaxLine);
        if (ec) {
            if (!pending.empty()) push(pending);
            co_return;
        }
    }
}

asio::awaitable<void> StderrTail::settle(std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    if (ended_) co_return;
    asio::steady_timer t(co_await asio::this_coro::executor, limit);
    // Whichever wait finishes first cancels the other.
    co_await (ended_notify_.async_wait(asio::use_awaitable) || t.async_wait(asio::use_awaitable));
}

}  // namespace core
