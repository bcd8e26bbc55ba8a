/*
 * Finds text-subtitle cues in a film's bytes as they are relayed. A detached task first reads the
 * file's head over requests of its own, stores it in the session and reports the tracks. Each
 * response's TeeState waits for that head, keeping early chunks, then runs a scanner of its own
 * over the chunks in order. What the scanners find goes to emit_cues, where the session's shared
 * record drops cues another response has already found and a token budget limits how often events
 * go out. A failed scan ends only the scanning, not the relay.
 */
#include "vod_proxy/tee.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <exception>

#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "vod_proxy/siphash.hpp"

namespace vod_proxy {

namespace json = boost::json;

namespace {

constexpr std::string_view log_target = "plim_tv::vod_proxy";
// Range ends are inclusive: 0 to 2,097,151 is 2 MiB, and the second read runs on to 8 MiB. It must
// start right after the first ends, because the two are joined into one buffer.
constexpr std::uint64_t first_read_end = 2'097'151;
constexpr std::uint64_t second_read_start = 2'097'152;
constexpr std::uint64_t second_read_end = 8'388'607;

matroska::Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

json::value text_or_null(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

json::object track_fields(const matroska::MkvTrack& t) {
    json::object o;
    o["number"] = t.number;
    o["codec"] = t.codec_id;
    o["language"] = text_or_null(t.language);
    o["name"] = text_or_null(t.name);
    return o;
}

bool is_text_subtitle(const matroska::MkvTrack& t) {
    return t.track_type == matroska::track_type::subtitle && matroska::subtitle_codec_for(t.codec_id).has_value();
}

boost::asio::awaitable<void> head_parse_task(std::shared_ptr<core::http::Client> client,
                                             std::shared_ptr<VodSession> session,
                                             std::shared_ptr<VodProxyEvents> events) {
    std::optional<matroska::HeadInfo> head;
    try {
        head = co_await fetch_and_parse_head(*client, *session);
    } catch (const std::exception& e) {
        core::log::warn(log_target, "[vod-proxy] head read failed: {}", e.what());
    }
    json::object payload;
    payload["sessionId"] = session->session_id;
    payload["tracks"] = head ? subtitle_tracks_payload(head->tracks) : json::array();
    payload["audioTracks"] = head ? audio_tracks_payload(head->tracks) : json::array();
    // Set in the failed case too: while the head is null, tees go on buffering. It comes before
    // the event so that whoever reacts to the tracks finds the head in place.
    session->set_head(head ? std::optional<HeadContext>(head_context(*head)) : std::nullopt);
    events->tracks(std::move(payload));
}

}  // namespace

void AppEvents::tracks(json::value payload) { core::events::emit("qz:vodproxy-tracks", std::move(payload)); }
void AppEvents::cues(json::value payload) { core::events::emit("qz:vodproxy-cues", std::move(payload)); }

core::http::Request upstream_request(const VodSession& session) {
    core::http::Request r;
    r.url = session.upstream_url;
    if (session.user_agent) r.headers.push_back({"User-Agent", *session.user_agent});
    r.follow_redirects = true;
    r.max_redirects = 10;
    // The relayed Content-Length and Content-Range count the bytes as the upstream sends them, so
    // the body must not be unpacked on the way.
    r.decompress = false;
    return r;
}

boost::asio::awaitable<std::optional<std::string>> fetch_range(core::http::Client& client, const VodSession& session,
                                                               std::uint64_t start, std::uint64_t end) {
    core::http::Request req = upstream_request(session);
    req.headers.push_back({"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)});
    auto transfer = client.start(std::move(req));
    auto head = co_await transfer->head();
    // A 200 would carry the file from its start, which for the second read would join the wrong
    // bytes onto the first.
    if (!head || head->status != 206) co_return std::nullopt;
    const std::size_t keep = static_cast<std::size_t>(end - start + 1) + head_read_slack;
    std::string bytes;
    while (bytes.size() < keep) {
        auto chunk = co_await transfer->next();
        if (!chunk || !*chunk) break;  // an error keeps what was read
        bytes.append((*chunk)->view());
    }
    if (bytes.size() > keep) bytes.resize(keep);
    co_return bytes;  // releasing the transfer ends the download
}

boost::asio::awaitable<std::optional<matroska::HeadInfo>> fetch_and_parse_head(core::http::Client& client,
                                                                               const VodSession& session) {
    auto first = co_await fetch_range(client, session, 0, first_read_end);
    if (!first) co_return std::nullopt;
    // The second request is spent only when the first read does not parse; its bytes are then
    // appended and the joined buffer is parsed anew from the start.
    if (auto head = matroska::parse_head(as_bytes(*first))) co_return head;
    auto second = co_await fetch_range(client, session, second_read_start, second_read_end);
    if (!second) co_return std::nullopt;
    first->append(*second);
    co_return matroska::parse_head(as_bytes(*first));
}

void spawn_head_parse(std::shared_ptr<core::http::Client> client, std::shared_ptr<VodSession> session,
                      std::shared_ptr<VodProxyEvents> events) {
    core::spawn_detached(head_parse_task(std::move(client), std::move(session), std::move(events)),
                         "vod proxy head parse");
}

HeadContext head_context(const matroska::HeadInfo& head) {
    HeadContext ctx;
    ctx.timestamp_scale = head.timestamp_scale;
    for (const auto& t : head.tracks)
        if (t.track_type == matroska::track_type::subtitle)
            if (auto codec = matroska::subtitle_codec_for(t.codec_id)) ctx.subtitle_codecs[t.number] = *codec;
    return ctx;
}

json::array subtitle_tracks_payload(const std::vector<matroska::MkvTrack>& tracks) {
    json::array out;
    for (const auto& t : tracks)
        if (is_text_subtitle(t)) out.push_back(track_fields(t));
    return out;
}

json::array audio_tracks_payload(const std::vector<matroska::MkvTrack>& tracks) {
    json::array out;
    for (const auto& t : tracks) {
        if (t.track_type != matroska::track_type::audio) continue;
        json::object o = track_fields(t);
        o["default"] = t.default_;
        out.push_back(std::move(o));
    }
    return out;
}

CueKey cue_dedupe_key(const matroska::ScannedCue& cue) {
    std::string bytes = cue.text;
    bytes.push_back('\xFF');
    return {cue.track_number, cue.start_ms, siphash<1, 3>(0, 0, bytes)};
}

// Filters new cues into held_cues, then sends all held ones or none. There is no timer: cues short
// of budget wait for a later call, and a call with response_ended sends them whatever the budget.
void emit_cues(VodSession& session, VodProxyEvents& events, std::vector<matroska::ScannedCue> cues, bool response_ended) {
    std::vector<matroska::ScannedCue> fresh;
    std::size_t dropped = 0;
    bool log_cap = false;
    {
        std::lock_guard lock(session.seen_mu);
        for (auto& c : cues) {
            auto key = cue_dedupe_key(c);
            if (session.seen_cues.count(key)) continue;
            if (session.seen_cues.size() >= max_seen_cues) {
                ++dropped;
                continue;
            }
            // Recorded when held, not when sent, so another response cannot hold the same cue
            // again.
            session.seen_cues.insert(key);
            session.held_cues.push_back(std::move(c));
        }
        if (dropped && !session.cue_cap_logged) session.cue_cap_logged = log_cap = true;
        // The cap's warning goes out even when nothing else does.
        if (!session.held_cues.empty()) {
            const auto now = std::chrono::steady_clock::now();
            // Starts full, then refills by elapsed time up to the burst: at 2 events a second,
            // say, 1.5 seconds add 3.
            if (session.cue_event_tokens < 0) session.cue_event_tokens = cue_event_burst;
            else session.cue_event_tokens = std::min(
                     cue_event_burst, session.cue_event_tokens + cue_events_per_second *
                                                                     std::chrono::duration<double>(now - session.cue_tokens_at).count());
            session.cue_tokens_at = now;
            // An event carries one track, so the cost is the number of distinct tracks: held cues
            // of tracks 3, 5 and 3 cost 2.
            std::vector<std::uint64_t> tracks;
            for (const auto& c : session.held_cues)
                if (std::find(tracks.begin(), tracks.end(), c.track_number) == tracks.end()) tracks.push_back(c.track_number);
            const double cost = static_cast<double>(tracks.size());
            if (response_ended || session.cue_event_tokens >= cost) {
                // Clamped at 0 because a response's end may overspend, and a value below 0 would
                // read as not started and refill the whole burst.
                session.cue_event_tokens = std::max(0.0, session.cue_event_tokens - cost);
                fresh.swap(session.held_cues);
            }
        }
    }
    if (log_cap)
        core::log::warn("plim_tv::vod_proxy", "[vod-proxy] session {}: more than {} subtitle cues; the rest are not sent",
                        session.session_id, max_seen_cues);
    if (fresh.empty()) return;
    // One event per track, cues in scan order, tracks in the order they first appear.
    std::vector<std::pair<std::uint64_t, json::array>> groups;
    // Runs without the lock, since fresh is this call's own; the sink is thus never called with
    // seen_mu held.
    for (auto& c : fresh) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == c.track_number; });
        if (it == groups.end()) it = groups.insert(groups.end(), {c.track_number, json::array()});
        it->second.push_back(json::object{{"startMs", c.start_ms}, {"endMs", c.end_ms}, {"text", std::move(c.text)}});
    }
    for (auto& [track, list] : groups) {
        json::object payload;
        payload["sessionId"] = session.session_id;
        payload["trackNumber"] = track;
        payload["cues"] = std::move(list);
        events.cues(std::move(payload));
    }
}

// One of three states follows: the head is still unread and chunks are buffered, it offers nothing
// to scan and the tee is off, or the scanner starts at once.
TeeState::TeeState(std::shared_ptr<VodSession> session, Feed feed)
    : session_(std::move(session)), feed_(std::move(feed)) {
    const auto head = session_->head();
    if (!head) {
        pending_.emplace();
    } else if (!*head || (*head)->subtitle_codecs.empty()) {
        disabled_ = true;
    } else {
        make_scanner(**head);
    }
}

void TeeState::make_scanner(const HeadContext& ctx) {
    scanner_.emplace(ctx.subtitle_codecs, ctx.timestamp_scale ? ctx.timestamp_scale : matroska::default_timestamp_scale);
}

// Turns a throw into an empty optional: let through, it would leave inspect and could break off
// the film over a subtitle fault. scanner_ must be set.
std::optional<std::vector<matroska::ScannedCue>> TeeState::feed_guarded(matroska::Bytes bytes) {
    try {
        return feed_ ? feed_(*scanner_, bytes) : scanner_->feed(bytes);
    } catch (const std::exception& e) {
        core::log::error(log_target, "[vod-proxy] subtitle scan failed: {}", e.what());
    } catch (...) {
        core::log::error(log_target, "[vod-proxy] subtitle scan failed");
    }
    return std::nullopt;
}

std::vector<matroska::ScannedCue> TeeState::process(matroska::Bytes chunk) {
    std::vector<matroska::ScannedCue> out;
    if (disabled_) return out;
    if (!scanner_) {
        const auto head = session_->head();
        if (!head) {
            if (pending_) {
                // Past the limit the whole buffer goes, not just the new chunk. Once the head
                // arrives, scanning starts with the chunk then at hand, and cues in the bytes
                // before it are not found by this tee.
                if (pending_->size() + chunk.size() > max_pending_bytes) pending_.reset();  // and buffer no more
                else pending_->insert(pending_->end(), chunk.begin(), chunk.end());
            }
            return out;
        }
        if (!*head || (*head)->subtitle_codecs.empty()) {
            disabled_ = true;
            pending_.reset();
            return out;
        }
        make_scanner(**head);
    }
    // The buffered bytes go first, so the scanner sees the response in order. They are moved out
    // before the feed, so they are fed once even if it fails.
    if (pending_) {
        const std::vector<std::uint8_t> buffered = std::move(*pending_);
        pending_.reset();
        auto cues = feed_guarded(buffered);
        if (!cues) {
            disabled_ = true;
            scanner_.reset();
            return out;
        }
        out = std::move(*cues);
    }
    auto cues = feed_guarded(chunk);
    // Cues already found in the buffered bytes are still returned; later chunks pass unscanned.
    if (!cues) {
        disabled_ = true;
        scanner_.reset();
        return out;
    }
    out.insert(out.end(), std::make_move_iterator(cues->begin()), std::make_move_iterator(cues->end()));
    return out;
}

}  // namespace vod_proxy
