#pragma once
// The subtitle-cue tee: reads a session's Matroska head once and announces its tracks, then looks
// at every proxied body as it passes and sends the text-subtitle cues not sent before.
// Bytes are never changed or held back beyond the chunk being inspected.

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "matroska/head.hpp"
#include "matroska/scanner.hpp"
#include "vod_proxy/session.hpp"

namespace vod_proxy {

// Bytes of one response kept while the head is unknown.
inline constexpr std::size_t max_pending_bytes = 16'777'216;
// Extra bytes a head read keeps beyond the range asked for.
inline constexpr std::size_t head_read_slack = 65'536;

// The upstream GET of a session: its address, its user agent, bytes exactly as sent.
core::http::Request upstream_request(const VodSession& session);

// One ranged read of the session's file, "bytes=start-end"; none unless the answer is 206.
boost::asio::awaitable<std::optional<std::string>> fetch_range(core::http::Client& client, const VodSession& session,
                                                               std::uint64_t start, std::uint64_t end);
// The first 2 MiB, and the next 6 MiB when the head is not complete in them.
boost::asio::awaitable<std::optional<matroska::HeadInfo>> fetch_and_parse_head(core::http::Client& client,
                                                                               const VodSession& session);
// Detached: reads the head, sets the session's head, sends the tracks event (always, also with no head).
void spawn_head_parse(std::shared_ptr<core::http::Client> client, std::shared_ptr<VodSession> session,
                      std::shared_ptr<VodProxyEvents> events);

HeadContext head_context(const matroska::HeadInfo& head);
boost::json::array subtitle_tracks_payload(const std::vector<matroska::MkvTrack>& tracks);
boost::json::array audio_tracks_payload(const std::vector<matroska::MkvTrack>& tracks);

// A session remembers this many cues; cues of a file with more are not sent.
inline constexpr std::size_t max_seen_cues = 100'000;
// The cue events of a session: a burst of this many, then this many a second. Cues found while
// the budget is spent are held and go together in the next event it allows, or when a response
// ends (`response_ended`), so a file with cues in every chunk cannot flood the page.
inline constexpr double cue_event_burst = 40;
inline constexpr double cue_events_per_second = 20;

CueKey cue_dedupe_key(const matroska::ScannedCue& cue);
// Sends the cues not sent before for the session, one event per subtitle track, within the
// session's event budget (cues beyond it held for later, see above).
void emit_cues(VodSession& session, VodProxyEvents& events, std::vector<matroska::ScannedCue> cues,
               bool response_ended = false);

// The tee of one proxied response. Owned by the response body; used by one task at a time.
class TeeState {
public:
    using Feed = std::function<std::vector<matroska::ScannedCue>(matroska::ClusterScanner&, matroska::Bytes)>;

    // Starts from the session's head as it is now. `feed` replaces the scanner's feed (tests).
    explicit TeeState(std::shared_ptr<VodSession> session, Feed feed = {});

    std::vector<matroska::ScannedCue> process(matroska::Bytes chunk);

    bool disabled() const { return disabled_; }
    bool scanning() const { return static_cast<bool>(scanner_); }
    std::size_t pending_bytes() const { return pending_ ? pending_->size() : 0; }

private:
    void make_scanner(const HeadContext& ctx);
    std::optional<std::vector<matroska::ScannedCue>> feed_guarded(matroska::Bytes bytes);

    std::shared_ptr<VodSession> session_;
    Feed feed_;
    std::optional<matroska::ClusterScanner> scanner_;
    std::optional<std::vector<std::uint8_t>> pending_;
    bool disabled_ = false;
};

}  // namespace vod_proxy
