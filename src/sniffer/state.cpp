/*
 * Keeps the sniffer's favicon slot and generation counter, each behind a mutex held for one
 * access, so a reader gets a whole value.
 */
#include "sniffer/state.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace sniffer {

namespace asio = boost::asio;

SnifferState::SnifferState(std::shared_ptr<WindowHost> h, std::chrono::milliseconds min)
    : host(std::move(h)), min_timeout(min) {}

void SnifferState::set_favicon(std::optional<std::string> favicon) {
    std::lock_guard lock(favicon_mu_);
    favicon_ = std::move(favicon);
}

std::optional<std::string> SnifferState::take_favicon() const {
    std::lock_guard lock(favicon_mu_);
    return favicon_;
}

std::uint64_t SnifferState::generation() const {
    std::lock_guard lock(generation_mu_);
    return generation_;
}

// Increment and read share one lock, so concurrent callers get different numbers; the first call
// answers 1.
std::uint64_t SnifferState::advance_generation() {
    std::lock_guard lock(generation_mu_);
    return ++generation_;
}

}  // namespace sniffer
