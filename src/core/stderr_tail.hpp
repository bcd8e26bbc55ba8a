#pragma once
// The converter tail: the last lines a child wrote to its standard error, and the reader that keeps
// them. Both audio proxies append it to their error details.
//
// - read_from() reads the pipe in 8,192-byte blocks and keeps each line (empty lines included; a CR
//   right before the LF dropped; invalid UTF-8 replaced by U+FFFD; at most 4,096 bytes of a line).
//   At most 10 lines are kept, the oldest dropped first. The end of the stream or a read error ends
//   it quietly; a last line without LF is kept. However it leaves (cancellation included), the tail
//   is marked ended.
// - suffix() is " (" + the lines, oldest first, joined by " | " + ")", or "" when there is none.
// - settle() waits, at most `limit`, for the reader to end, so that a detail built after the child
//   has exited carries its last lines. Run it on a strand (it races a timer).
// All members are safe from any thread; the lines are guarded by one mutex held only for a copy
// or an append.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/child.hpp"
#include "core/notify.hpp"

namespace core {

class StderrTail {
public:
    static constexpr std::size_t kLines = 10;
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::size_t kReadBuffer = 8192;

    void push(std::string_view line);
    std::vector<std::string> lines() const;
    std::string suffix() const;

    boost::asio::awaitable<void> read_from(Child::Pipe err);
    boost::asio::awaitable<void> settle(std::chrono::milliseconds limit);
    bool ended() const { return ended_; }

private:
    void mark_ended();

    mutable std::mutex mu_;
    std::deque<std::string> lines_;  // guarded by mu_
    std::atomic<bool> ended_{false};
    Notify ended_notify_;
};

}  // namespace core
