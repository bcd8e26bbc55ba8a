#pragma once
// One registered film of the pass-through proxy and the event sink its tee reports to.
//
// A VodSession is shared by reference between the session table, every request in flight for it
// and its head-parse task; it lives until the last of them lets go. Its fields are fixed at
// registration except:
// - head: written once by the head-parse task, read without blocking by requests and tees;
// - seen_cues, held_cues and the event budget: guarded by seen_mu, held only to filter one batch
//   of cues and take what may be sent.

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "matroska/scanner.hpp"

namespace vod_proxy {

// What the tee needs of a file's head.
struct HeadContext {
    matroska::SubtitleTracks subtitle_codecs;  // text-subtitle tracks only
    std::uint64_t timestamp_scale = 0;         // as the head gives it; 0 is read as 1,000,000
};

// (track number, start in ms, hash of the text): a cue already sent. The end time is not part of it.
struct CueKey {
    std::uint64_t track = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t text_hash = 0;
    bool operator==(const CueKey&) const = default;
};

struct CueKeyHash {
    std::size_t operator()(const CueKey& k) const {
        std::uint64_t h = k.track * 0x9E3779B97F4A7C15ULL;
        h ^= k.start_ms + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
        h ^= k.text_hash + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

struct VodSession {
    // Once set: the head was read (a context) or could not be (none).
    using Head = std::optional<HeadContext>;

    std::string session_id;
    std::string upstream_url;  // as the page gave it
    std::optional<std::string> user_agent;
    std::chrono::steady_clock::time_point created_at;
    std::uint64_t sequence = 0;  // registration order, for equal instants

    // Null while the head parse runs.
    std::shared_ptr<const Head> head() const { return head_.load(std::memory_order_acquire); }
    // Sets the head unless it is set already; false then.
    bool set_head(Head h) {
        std::shared_ptr<const Head> expected;
        return head_.compare_exchange_strong(expected, std::make_shared<const Head>(std::move(h)),
                                             std::memory_order_acq_rel);
    }

    std::mutex seen_mu;
    // Guarded by seen_mu. Keys of the cues sent or held; grows up to max_seen_cues (tee.hpp).
    std::unordered_set<CueKey, CueKeyHash> seen_cues;
    // Fresh cues waiting for the event budget, in scan order.
    std::vector<matroska::ScannedCue> held_cues;
    double cue_event_tokens = -1;  // the budget left; below 0: not started
    std::chrono::steady_clock::time_point cue_tokens_at;
    bool cue_cap_logged = false;

private:
    std::atomic<std::shared_ptr<const Head>> head_;
};

// Where the tracks and cues events go. Called from any runtime thread; must not block.
class VodProxyEvents {
public:
    virtual ~VodProxyEvents() = default;
    virtual void tracks(boost::json::value payload) = 0;
    virtual void cues(boost::json::value payload) = 0;
};

// The application's sink: "qz:vodproxy-tracks" and "qz:vodproxy-cues" to every window.
class AppEvents final : public VodProxyEvents {
public:
    void tracks(boost::json::value payload) override;
    void cues(boost::json::value payload) override;
};

}  // namespace vod_proxy
