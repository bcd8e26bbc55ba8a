#pragma once
// HTTP helpers shared by the planning and the fetching of a segmented download: the result of one
// step, the requests, bounded text reads, and how client errors read.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "vault/download.hpp"

namespace vault {

// What a step of a run gives: its value, an outcome (stopped or paused), or a failure.
template <class T>
using Step = std::variant<T, Outcome, Failure>;

// The refusal of a further connection by the operator, from planning.
inline constexpr std::string_view account_busy = "ACCOUNT_BUSY";
inline constexpr std::uint64_t connection_limit_hold_seconds = 60;
inline constexpr std::size_t error_body_cap = 64 * 1024;

// A GET with the download's settings: the client's redirects, 15 s to connect, 30 s per read, no
// limit on the whole request, the bytes as sent, the user agent when there is one.
core::http::Request get_request(std::string url, const std::optional<std::string>& user_agent);

struct BodyText {
    std::string text;
    bool over_cap = false;  // the body was longer than the cap: the transfer was dropped
};
// Reads a whole body as text, up to `cap` bytes.
boost::asio::awaitable<core::Result<BodyText, core::http::Error>> read_body_text(core::http::Transfer& t, std::size_t cap);

// A request refused before anything was sent (not http or https, a malformed address or header)
// or a redirect to another scheme: no retry can help.
bool is_refused(const core::http::Error& e);

// The first byte position of a "bytes A-B/C" Content-Range.
std::optional<std::uint64_t> content_range_start(std::string_view value);

// How a stop or a hold reads at the moment it interrupts a step.
inline Outcome interruption(const std::atomic<bool>& stop) { return stop.load() ? Outcome::Stopped : Outcome::Paused; }

}  // namespace vault
