/*
 * Tests how subtitle cues are taken from media bytes passing through the proxy and reported as
 * events. A TeeState is fed chunks, buffers them until its session has a head, and then returns
 * the cues it scans; emit_cues drops those the session has already seen and sends the rest through
 * VodProxyEvents. The helpers build sessions, small clusters and a recording event sink. Tests
 * make their own sessions, because the memory of seen cues and the head live there. The others
 * cover hashing, track payloads, URL extensions and session eviction.
 */
#include "vod_proxy/tee.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <stdexcept>

#include "core/url.hpp"
#include "matroska/support/ebml_writer.hpp"
#include "vod_proxy/proxy.hpp"
#include "vod_proxy/siphash.hpp"

using namespace vod_proxy;
namespace w = ebml_writer;
namespace json = boost::json;
using matroska::ScannedCue;

namespace {

// The nested optional separates three states. std::nullopt means the head is not known yet, an
// outer value with an empty inner one means the head is settled but gives no context, and a full
// value carries the tracks and scale.
std::shared_ptr<VodSession> session_with(std::optional<std::optional<HeadContext>> head) {
    auto s = std::make_shared<VodSession>();
    s->session_id = "s1";
    if (head) s->set_head(*head);
    return s;
}

// The scale is in nanoseconds per tick, as Matroska defines it, so the default of 1,000,000 makes
// one tick a millisecond and cluster timestamps in these tests read as milliseconds.
HeadContext text_context(std::uint64_t scale = 1'000'000) {
    return {{{3, matroska::SubtitleCodec::utf8}, {4, matroska::SubtitleCodec::ass}}, scale};
}

// The block is on track 3, which text_context() lists as UTF-8 text, so a scanning tee returns it
// as a cue.
w::Buf clusters_with(std::uint64_t ts, const std::string& text) {
    return w::cluster(ts, w::simple_block(3, 0, w::text(text)));
}

struct Recording : VodProxyEvents {
    std::vector<json::value> tracks_events, cue_events;
    void tracks(json::value p) override { tracks_events.push_back(std::move(p)); }
    void cues(json::value p) override { cue_events.push_back(std::move(p)); }
};

std::vector<std::string> texts(const std::vector<ScannedCue>& cues) {
    std::vector<std::string> out;
    for (const auto& c : cues) out.push_back(c.text);
    return out;
}

TEST(SipHash, MatchesTheReferenceVector) {
    std::string msg;
    // Fifteen bytes make one full 8-byte word and a 7-byte remainder, so both the block loop and
    // the tail handling are exercised.
    for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
    EXPECT_EQ((siphash<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg)), 0xa129ca6149be45e5ULL);
}

// Track, start and text identify a cue. Leaving out the end means a cue met again with another
// duration still counts as a repeat.
TEST(CueKey, EndTimeIsNotPartOfIt) {
    const auto k = cue_dedupe_key({3, 1000, 2500, "Hi"});
    EXPECT_EQ(k, cue_dedupe_key({3, 1000, 9999, "Hi"}));
    EXPECT_NE(k, cue_dedupe_key({3, 1000, 2500, "Hi!"}));
    EXPECT_NE(k, cue_dedupe_key({4, 1000, 2500, "Hi"}));
    EXPECT_NE(k, cue_dedupe_key({3, 1001, 2500, "Hi"}));
}

TEST(EmitCues, SendsEachCueOncePerSessionGroupedByTrack) {
    auto s = session_with(std::nullopt);
    Recording ev;
    // The fourth cue repeats the first, and the fifth differs from it only in its end, so both are
    // dropped. Track 3 keeps "a" with end 10, the first one seen.
    emit_cues(*s, ev, {{3, 0, 10, "a"}, {4, 0, 10, "x"}, {3, 5, 10, "b"}, {3, 0, 10, "a"}, {3, 0, 99, "a"}});
    ASSERT_EQ(ev.cue_events.size(), 2u);
    EXPECT_EQ(ev.cue_events[0], json::parse(R"({"sessionId":"s1","trackNumber":3,"cues":[
        {"startMs":0,"endMs":10,"text":"a"},{"startMs":5,"endMs":10,"text":"b"}]})"));
    EXPECT_EQ(ev.cue_events[1], json::parse(R"({"sessionId":"s1","trackNumber":4,"cues":[
        {"startMs":0,"endMs":10,"text":"x"}]})"));
    // The memory lasts across calls: both cues were sent above, so no event goes out, and an empty
    // batch sends none either.
    emit_cues(*s, ev, {{3, 5, 10, "b"}, {4, 0, 10, "x"}});
    emit_cues(*s, ev, {});
    EXPECT_EQ(ev.cue_events.size(), 2u);
    // In a mixed batch only the new cue, the one starting at 6, is sent.
    emit_cues(*s, ev, {{3, 5, 10, "b"}, {3, 6, 10, "b"}});
    ASSERT_EQ(ev.cue_events.size(), 3u);
    EXPECT_EQ(ev.cue_events[2].at("cues").as_array().size(), 1u);
}

// A file with cues in every chunk: a burst of events, then the rest held and sent together, none
// lost, none twice; beyond the session's memory of cues nothing more is sent.
TEST(EmitCues, EventsPerSecondAndRememberedCuesAreCapped) {
    auto s = session_with(std::nullopt);
    Recording ev;
    constexpr int chunks = 1000;
    // Each start time and text is new, so deduplication drops nothing and only the event limit can
    // hold cues back.
    for (int i = 0; i < chunks; ++i) emit_cues(*s, ev, {{3, std::uint64_t(i), std::uint64_t(i) + 1, "c" + std::to_string(i)}});
    EXPECT_LE(ev.cue_events.size(), static_cast<std::size_t>(cue_event_burst) + 5) << "no more than the burst at once";
    // The last argument flushes held cues even though this batch is empty. Without it the tail of
    // the 1000 cues would stay unsent.
    emit_cues(*s, ev, {}, true);  // the response ends: what was held goes
    std::vector<std::string> sent;
    for (const auto& e : ev.cue_events)
        for (const auto& c : e.at("cues").as_array()) sent.push_back(std::string(c.at("text").as_string()));
    ASSERT_EQ(sent.size(), std::size_t(chunks));
    for (int i = 0; i < chunks; ++i) EXPECT_EQ(sent[i], "c" + std::to_string(i));

    auto big = session_with(std::nullopt);
    Recording many;
    std::vector<ScannedCue> batch;
    // Ten cues more than the session can remember, all with different starts. Flushing at once
    // keeps the event limit from hiding cues, so the count shows the memory cap alone.
    for (std::size_t i = 0; i < max_seen_cues + 10; ++i) batch.push_back({3, i, i + 1, "x"});
    emit_cues(*big, many, std::move(batch), true);
    std::size_t count = 0;
    for (const auto& e : many.cue_events) count += e.at("cues").as_array().size();
    EXPECT_EQ(count, max_seen_cues);
    EXPECT_EQ(big->seen_cues.size(), max_seen_cues);
}

TEST(Payloads, TextSubtitlesAndAudioInHeadOrder) {
    using matroska::MkvTrack;
    // The second field is the Matroska track type: 1 video, 2 audio, 17 subtitles. Track 3 is a
    // subtitle track but holds bitmaps, so it must not appear among the text tracks.
    const std::vector<MkvTrack> tracks = {
        {1, 1, "V_MPEG4/ISO/AVC", "und", "Video", true},
        {2, 2, "A_AC3", "fre", "Français", false},
        {3, 17, "S_HDMV/PGS", "eng", "Bitmap", false},
        {4, 17, "S_TEXT/UTF8", std::nullopt, std::nullopt, true},
        {5, 2, "A_AAC", std::nullopt, std::nullopt, true},
        {6, 17, "S_TEXT/SSA", "ger", "Deutsch", false},
        {7, 1, "S_TEXT/UTF8", std::nullopt, std::nullopt, true},  // not a subtitle track
    };
    // An absent language or name is written as null rather than left out, and the number order of
    // the head is kept.
    EXPECT_EQ(json::value(subtitle_tracks_payload(tracks)), json::parse(R"([
        {"number":4,"codec":"S_TEXT/UTF8","language":null,"name":null},
        {"number":6,"codec":"S_TEXT/SSA","language":"ger","name":"Deutsch"}])"));
    EXPECT_EQ(json::value(audio_tracks_payload(tracks)), json::parse(R"([
        {"number":2,"codec":"A_AC3","language":"fre","name":"Français","default":false},
        {"number":5,"codec":"A_AAC","language":null,"name":null,"default":true}])"));
    matroska::HeadInfo head{tracks, 0};
    head.tracks.push_back({4, 17, "S_TEXT/ASS", std::nullopt, std::nullopt, true});  // same number: later wins
    // The zero scale is passed on unchanged here; reading it as milliseconds is left to the tee.
    // SSA and ASS both map to the same codec value.
    const HeadContext ctx = head_context(head);
    EXPECT_EQ(ctx.timestamp_scale, 0u);
    EXPECT_EQ(ctx.subtitle_codecs, (matroska::SubtitleTracks{{4, matroska::SubtitleCodec::ass},
                                                             {6, matroska::SubtitleCodec::ass}}));
}

// A head without context and a head with no subtitle tracks both disable the tee at construction.
// With no head yet it is neither disabled nor scanning, which is the buffering state.
TEST(Tee, StartsFromTheSessionsHead) {
    EXPECT_TRUE(TeeState(session_with(std::optional<HeadContext>())).disabled());
    EXPECT_TRUE(TeeState(session_with(HeadContext{{}, 1'000'000})).disabled());
    EXPECT_TRUE(TeeState(session_with(text_context())).scanning());
    TeeState waiting(session_with(std::nullopt));
    EXPECT_FALSE(waiting.disabled());
    EXPECT_FALSE(waiting.scanning());
}

TEST(Tee, BufferedStartIsScannedWhenTheHeadArrives) {
    auto s = session_with(std::nullopt);
    TeeState tee(s);
    const w::Buf a = clusters_with(1000, "first");
    const w::Buf b = clusters_with(2000, "second");
    EXPECT_TRUE(tee.process(a).empty());
    EXPECT_EQ(tee.pending_bytes(), a.size());
    s->set_head(text_context());
    // The tee notices the head on its next process() call. It scans the buffered chunk before the
    // new one, so cues come out in stream order.
    EXPECT_EQ(texts(tee.process(b)), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(tee.pending_bytes(), 0u);
}

TEST(Tee, AHeadWithoutTextTracksDisablesAWaitingTee) {
    auto s = session_with(std::nullopt);
    TeeState tee(s);
    EXPECT_TRUE(tee.process(clusters_with(0, "x")).empty());
    s->set_head(std::optional<HeadContext>());
    // The call that finds the unusable head also frees the buffered bytes, since they can no
    // longer yield cues.
    EXPECT_TRUE(tee.process(clusters_with(0, "y")).empty());
    EXPECT_TRUE(tee.disabled());
    EXPECT_EQ(tee.pending_bytes(), 0u);
}

TEST(Tee, PendingBufferKeepsExactly16MiB) {
    // A cue, then video up to the limit (or one byte beyond it), then a cue in the next chunk.
    const w::Buf cue = clusters_with(1000, "early");
    for (std::size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        auto s = session_with(std::nullopt);
        TeeState tee(s);
        EXPECT_TRUE(tee.process(cue).empty());
        // Sized so that cue and filler together make exactly the limit, or one byte more when
        // extra is 1.
        w::Buf filler(max_pending_bytes - cue.size() + extra, 0);
        EXPECT_TRUE(tee.process(filler).empty());
        // At the limit everything is kept; one byte over, the whole buffer is dropped rather than
        // trimmed.
        EXPECT_EQ(tee.pending_bytes(), extra ? 0u : max_pending_bytes);
        if (extra) {
            EXPECT_TRUE(tee.process(w::Buf(10, 0)).empty());
            EXPECT_EQ(tee.pending_bytes(), 0u);  // no longer buffering after an overflow
        }
        s->set_head(text_context());
        const auto cues = tee.process(clusters_with(9000, "late"));
        // An overflow loses only what was buffered. The tee still starts scanning once the head
        // arrives, so "late" is found in both cases.
        const std::vector<std::string> expected =
            extra ? std::vector<std::string>{"late"} : std::vector<std::string>{"early", "late"};
        EXPECT_EQ(texts(cues), expected);
    }
}

TEST(Tee, ZeroScaleReadsAsMilliseconds) {
    // Timestamp 1500 with scale 0 must give 1500 ms; multiplying by the raw scale would put every
    // cue at 0.
    TeeState tee(session_with(text_context(0)));
    const auto cues = tee.process(clusters_with(1500, "x"));
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].start_ms, 1500u);
}

TEST(Tee, AScannerFailureDisablesOnlyThatResponse) {
    auto s = session_with(std::nullopt);
    int calls = 0;
    // The injected function stands in for the scanner's feed. Its first call gets the buffered
    // chunk and its second, for the new chunk, throws.
    TeeState failing(s, [&](matroska::ClusterScanner& sc, matroska::Bytes b) {
        if (++calls == 2) throw std::runtime_error("injected");
        return sc.feed(b);
    });
    EXPECT_TRUE(failing.process(clusters_with(1000, "buffered")).empty());
    s->set_head(text_context());
    // The buffered bytes scan, the chunk's feed fails: the buffered cues are still returned.
    EXPECT_EQ(texts(failing.process(clusters_with(2000, "lost"))), std::vector<std::string>{"buffered"});
    EXPECT_TRUE(failing.disabled());
    EXPECT_TRUE(failing.process(clusters_with(3000, "after")).empty());
    // The third process() call never reached the feed function, because the tee was already
    // disabled.
    EXPECT_EQ(calls, 2);

    // The failure belongs to the TeeState and not to the session, so a second response of the same
    // session scans normally.
    TeeState other(s);
    EXPECT_EQ(texts(other.process(clusters_with(3000, "after"))), std::vector<std::string>{"after"});
}

TEST(Extension, FromTheLastPathSegment) {
    // The extension runs from the last dot of the last path segment, with query and fragment left
    // out. Case is kept and percent escapes stay undecoded, so "%2E" is no dot and ".mkv%3F" keeps
    // its escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/films/film.MKV?sig=a.b#c.d", ".MKV"},
        {"http://h/get.php?id=1", ".php"},
        {"http://h/dir.d/file", ""},
        {"http://h/", ""},
        {"http://h", ""},
        {"http://h/name.", "."},
        {"http://h/a.b.webm", ".webm"},
        {"http://h/a%2Eb", ""},
        {"http://h/x/f%20ilm.mkv%3F", ".mkv%3F"},
    };
    for (const auto& [url, ext] : cases) {
        auto u = core::url::parse(url);
        ASSERT_TRUE(u) << url;
        EXPECT_EQ(extract_extension(*u), ext) << url;
    }
}

TEST(Eviction, RemovesTheOldestBeyondEight) {
    SessionTable table;
    const auto t0 = std::chrono::steady_clock::now();
    // Follows the order of a registration: take a sequence number, insert, then evict. The new
    // session is already in the table when the oldest is looked for.
    auto add = [&](const std::string& id, std::chrono::milliseconds at) {
        auto s = std::make_shared<VodSession>();
        s->session_id = id;
        s->created_at = t0 + at;
        s->sequence = table.next_sequence++;
        table.map[id] = s;
        evict_oldest_if_over_capacity(table);
    };
    // s0 and s1 share an instant: registration order decides between them.
    for (int i = 0; i < 8; ++i) add("s" + std::to_string(i), std::chrono::milliseconds(i < 2 ? 0 : i));
    EXPECT_EQ(table.map.size(), 8u);
    // The ninth session forces one out. s0 and s1 tie on creation time, so the lower sequence
    // number makes s0 go first, and s1 follows when s9 is added.
    add("s8", std::chrono::milliseconds(8));
    EXPECT_EQ(table.map.size(), 8u);
    EXPECT_FALSE(table.map.count("s0"));
    add("s9", std::chrono::milliseconds(9));
    EXPECT_FALSE(table.map.count("s1"));
    EXPECT_TRUE(table.map.count("s8") && table.map.count("s9") && table.map.count("s2"));
}

}  // namespace
