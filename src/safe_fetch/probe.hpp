#pragma once
// The guarded manifest probe: fetches a small text resource for a page, talking only to public
// addresses. Every hop's host is resolved and every address it resolves to is vetted; the hop's
// connection is pinned to the vetted address (a socket to any other address is refused), goes
// through no proxy, and one deadline bounds the lookups, all hops and the body.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace safe_fetch {

struct ManifestProbe {
    std::uint16_t status = 0;
    std::optional<std::string> content_type;
    std::string body;
};

struct Limits {
    std::chrono::milliseconds time;  // the whole probe
    std::uint64_t max_bytes;         // the decoded body
};
// 500 to 10,000 ms; 1 to 4,194,304 bytes.
Limits clamp_limits(std::uint64_t timeout_ms, std::uint64_t max_bytes);

// Looks `host` up on the blocking pool (an IPv4 number is its own address) and vets every address;
// the first one, with `port`, is the one to connect to. Gives up at `deadline`. The error is the
// command error string.
boost::asio::awaitable<core::Result<boost::asio::ip::tcp::endpoint>> resolve_and_vet(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// The probe itself; the error is the command error string.
boost::asio::awaitable<core::Result<ManifestProbe>> probe(std::string url, std::optional<std::string> user_agent,
                                                          std::optional<std::string> referer, Limits limits);

}  // namespace safe_fetch
