#pragma once
// The segment requests of segmented downloads: their own process-wide client (HTTP/1.1 only, so
// that parallel requests use parallel connections), the fetch of one planned file into memory,
// and the statistics line of the requests.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/http_client.hpp"
#include "vault/hls_plan.hpp"

namespace vault {

// One fetched file is held whole in memory until it is stored: no file of a stream may be larger.
inline constexpr std::uint64_t fetch_body_cap = 64ull * 1024 * 1024;

// Counters of the segment requests of every download; a log line every 30 requests.
struct SegmentStats {
    std::atomic<std::uint64_t> segments{0};
    std::atomic<std::uint64_t> millis{0};
    std::atomic<std::uint64_t> bytes{0};
    // One request that took `elapsed` from its start to the end of its body of `n` bytes.
    void note(std::chrono::nanoseconds elapsed, std::uint64_t n);
};
SegmentStats& segment_stats();

// Built on first use, shared by every download for the life of the process.
core::http::Client& segment_client();

// The requests in flight of one run, so that its watch can abandon them all at once. Used only on
// the run's strand.
class InFlight {
public:
    // Registers a transfer; false (and the transfer is cancelled) once the run has abandoned them.
    bool add(std::uint64_t id, std::shared_ptr<core::http::Transfer> transfer);
    void remove(std::uint64_t id);
    // Cancels every transfer registered and refuses new ones.
    void abandon();
    bool abandoned() const { return abandoned_; }

private:
    std::unordered_map<std::uint64_t, std::shared_ptr<core::http::Transfer>> transfers_;
    bool abandoned_ = false;
};

// Fetches one planned file: its bytes (only its range when it has one), `Stopped` or `Paused`
// (checked before sending, and when `flight` is abandoned), or a failure text. Nothing is sent
// when the stop flag or a hold is already there.
boost::asio::awaitable<Step<std::string>> fetch_segment(Fetch fetch, std::optional<std::string> user_agent,
                                                        const std::atomic<bool>& stop, std::shared_ptr<InFlight> flight,
                                                        std::uint64_t id);

}  // namespace vault
