#pragma once
// The sniffer's process-wide state and the window host it drives.
//
// Locks: the favicon slot and the generation each have a plain mutex held for one read or one
// write, never one inside the other and never across a wait. The sniff lock is an asynchronous
// lock (a waiting task is suspended, no thread blocks) that serialises sniff_page, cancel_sniff and
// the end of a time-out.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/async_mutex.hpp"
#include <optional>
#include <string>

#include "core/notify.hpp"
#include "core/result.hpp"

namespace sniffer {

// The shell as the sniffer sees it: one hidden window labelled "sniffer".
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Asks for the destruction of the window "sniffer" if one exists; does not wait for it.
    virtual void close_sniffer_window() = 0;
    // Creates the window "sniffer" (hidden, 1 × 1) on `url` with `script` at the start of every
    // top-level document; the error is the shell's message.
    virtual boost::asio::awaitable<core::Status> open_sniffer_window(std::string url, std::string script) = 0;
};

// The host backed by the running shell application.
std::shared_ptr<WindowHost> shell_window_host();

struct SnifferState : std::enable_shared_from_this<SnifferState> {
    explicit SnifferState(std::shared_ptr<WindowHost> host,
                          std::chrono::milliseconds min_timeout = std::chrono::milliseconds(1000));

    void set_favicon(std::optional<std::string> favicon);
    std::optional<std::string> take_favicon() const;  // a copy; the slot keeps its content
    std::uint64_t generation() const;
    std::uint64_t advance_generation();  // answers the new value

    const std::shared_ptr<WindowHost> host;
    // Shortest time a sniff runs; smaller time-outs count as this.
    const std::chrono::milliseconds min_timeout;
    core::AsyncMutex sniff_lock;

private:
    mutable std::mutex favicon_mu_;
    std::optional<std::string> favicon_;  // guarded by favicon_mu_
    mutable std::mutex generation_mu_;
    std::uint64_t generation_ = 0;  // guarded by generation_mu_
};

}  // namespace sniffer
