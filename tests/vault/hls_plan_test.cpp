// Planning of segmented downloads: the pure rules (names, extensions, order, estimate, decoding,
// checkpoints, statistics) and plan_hls against a real origin on 127.0.0.1.
#include "vault/hls_plan.hpp"

#include <boost/asio/strand.hpp>

#include "harness.hpp"
#include "hls_origin.hpp"
#include "hls_title.hpp"
#include "vault/hls.hpp"
#include "vault/hls_fetch.hpp"
#include "vault/index.hpp"

namespace vault {
namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs a step of a run on a strand of the runtime, as the download task does.
template <class T>
T on_strand(boost::asio::awaitable<T> aw) {
    // Blocks the calling thread until the step has its result, so the coroutine can use a plain
    // pointer to this promise on the stack. Awaitable and pointer are passed as parameters, not
    // captured: parameters live in the coroutine's frame, while the lambda object is gone once the
    // co_spawn statement ends.
    std::promise<T> p;
    auto f = p.get_future();
    boost::asio::co_spawn(
        boost::asio::make_strand(core::Runtime::get().io()),
        [](boost::asio::awaitable<T> aw, std::promise<T>* p) -> boost::asio::awaitable<void> {
            p->set_value(co_await std::move(aw));
        }(std::move(aw), &p),
        boost::asio::detached);
    return f.get();
}

Strings names(const std::vector<Fetch>& fs) {
    Strings out;
    for (const auto& f : fs) out.push_back(f.name);
    return out;
}

// The rows fix what counts as an extension: query and fragment are left out, case is lowered, and
// mpegts becomes ts. A last path part with no dot, with an escaped one (%2E) or with a '-' in what
// follows the dot falls back to ts, while a bare trailing dot gives an empty extension.
TEST(ExtensionOf, Table) {
    struct Case {
        const char* url;
        const char* want;
    } cases[] = {
        {"https://cdn.example/a/seg-1.TS?x=y.mp4", "ts"},
        {"https://cdn.example/a/chunk.m4s", "m4s"},
        {"https://cdn.example/a/part.aac#frag.mp4", "aac"},
        {"https://cdn.example/a/file.mpegts", "ts"},
        {"https://cdn.example/dir.v2/segment", "ts"},
        {"https://cdn.example/a/a.b-c", "ts"},
        {"https://cdn.example/a/seg.", ""},
        {"https://cdn.example/a/seg%2Emp4", "ts"},
        {"not a url/clip.WebM", "webm"},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_of(c.url), c.want) << c.url;
}

// Fetches are expected as init segment, keys, then segments, although the second key stands
// between two segments in the text. Relative addresses resolve against the base's directory
// /show/v/: "../init.mp4" gives /show/init.mp4, and "/keys/1" starts at the host's root. The
// base's own token is not passed on to seg0.m4s.
TEST(PlanTrack, NamesResolvesAndRewrites) {
    const std::string base = "https://cdn.example/show/v/index.m3u8?token=t";
    const std::string text =
        "#EXTM3U\n"
        "#EXT-X-MAP:URI=\"../init.mp4?token=t\"\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\",IV=0x1\n"
        "#EXTINF:4,\nseg0.m4s\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/2\"\n"
        "#EXTINF:4,\nhttps://other.example/seg1.m4s?sig=1\n"
        "#EXTINF:4,\nseg2.\n";
    auto t = plan_track(base, text, "a1");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(names(t->fetches), (Strings{"a1/init.mp4", "a1/k0.key", "a1/k1.key", "a1/00000.m4s", "a1/00001.m4s", "a1/00002."}));
    Strings urls;
    for (const auto& f : t->fetches) urls.push_back(f.url);
    EXPECT_EQ(urls, (Strings{"https://cdn.example/show/init.mp4?token=t", "https://cdn.example/keys/1", "https://keys.example/2",
                             "https://cdn.example/show/v/seg0.m4s", "https://other.example/seg1.m4s?sig=1",
                             "https://cdn.example/show/v/seg2."}));
    // The names lack the "a1/" of the fetches because they are relative to the playlist's own
    // directory. "seg2." keeps its bare dot in both places, so playlist and stored file agree.
    EXPECT_EQ(t->playlist,
              "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k0.key\",IV=0x1\n#EXTINF:4,\n00000.m4s\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\n#EXTINF:4,\n00001.m4s\n#EXTINF:4,\n00002.\n");
}

TEST(PlanTrack, AddressesThatCannotBeFetchedFailForGood) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"#EXT-X-MAP:URI=\"data:video/mp4;base64,AAAA\"", "an init segment has an unusable address"},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://asset-key\",KEYFORMAT=\"com.apple.streamingkeydelivery\"",
         "a key has an unusable address"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"http://[::1\"", "a key has an unusable address"},
        {"ftp://cdn.example/seg.ts", "a segment has an unusable address"},
        {"file:///etc/passwd", "a segment has an unusable address"},
        {"data:video/mp2t;base64,R0dH", "a segment has an unusable address"},
    };
    for (const auto& c : cases) {
        // A good segment follows the bad line, so each row also shows that one unusable address
        // fails the whole track instead of being skipped.
        auto t = plan_track("https://cdn.example/v/index.m3u8", std::string("#EXTM3U\n") + c.line + "\nok.ts\n", "v");
        ASSERT_FALSE(t) << c.line;
        EXPECT_EQ(t.error(), c.error) << c.line;
    }
    // A base that is itself relative gives "seg.ts" no scheme or host, so there is nothing to
    // fetch it from.
    auto relative = plan_track("index.m3u8", "#EXTM3U\nseg.ts\n", "v");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "a segment has an unusable address");
}

// A range is {length, offset}. The last segment names no offset and so begins where the previous
// range ended: 800 + 1000 = 1800. The rewritten playlist has no byte ranges left, because each
// stored file holds just its own range.
TEST(PlanTrack, ByteRangesBecomeFetchesOfTheirRange) {
    const std::string text =
        "#EXTM3U\n#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"800@0\"\n"
        "#EXTINF:4,\n#EXT-X-BYTERANGE:1000@800\nmain.mp4\n"
        "#EXTINF:4,\n#EXT-X-BYTERANGE:1200\nmain.mp4\n";
    auto t = plan_track("https://cdn.example/v/index.m3u8", text, "v");
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->fetches.size(), 3u);
    EXPECT_EQ(t->fetches[0].range, (m3u8::ByteRange{800, 0}));
    EXPECT_EQ(t->fetches[1].range, (m3u8::ByteRange{1000, 800}));
    EXPECT_EQ(t->fetches[2].range, (m3u8::ByteRange{1200, 1800}));
    EXPECT_EQ(t->playlist, "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n00000.mp4\n#EXTINF:4,\n00001.mp4\n");
}

TEST(PlanTrack, NumbersPassFiveDigits) {
    std::string text = "#EXTM3U\n";
    // 100,001 segments make the last index 100000, the first with six digits: the padding to five
    // is a minimum width, not a limit.
    for (int i = 0; i < 100'001; ++i) text += "s.ts\n";
    auto t = plan_track("https://cdn.example/v/index.m3u8", text, "v");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->fetches.front().name, "v/00000.ts");
    EXPECT_EQ(t->fetches.back().name, "v/100000.ts");
    EXPECT_EQ(t->playlist.substr(t->playlist.size() - 11), "\n100000.ts\n");
}

TEST(Interleave, TracksAdvanceAtTheSamePace) {
    auto list = [](const char* prefix, int n) {
        std::vector<Fetch> out;
        for (int i = 0; i < n; ++i) out.push_back({std::string(prefix) + std::to_string(i), "u", FileKind::segment, {}});
        return out;
    };
    // The order follows index / count, and a tie goes to the earlier list: v2 stands at 2/4 and a1
    // at 1/2, so v2 goes first, and v3 at 3/4 comes last.
    EXPECT_EQ(names(interleave({list("v", 4), list("a", 2)})), (Strings{"v0", "a0", "v1", "v2", "a1", "v3"}));
    EXPECT_EQ(names(interleave({list("v", 3), {}, list("a", 3), list("s", 1)})),
              (Strings{"v0", "a0", "s0", "v1", "a1", "v2", "a2"}));
    EXPECT_TRUE(interleave({}).empty());
}

TEST(Estimate, RateOfTheVariantAndExtraAudio) {
    m3u8::Variant v;
    v.bandwidth = 2'500'000;
    v.average_bandwidth = 2'000'000;
    // Two audio renditions add 128,000 b/s once, as the first counts as part of the variant's
    // rate: 3600 s * 2,128,000 / 8 = 957,600,000 bytes. With one or none, 2,000,000 b/s stands
    // alone.
    EXPECT_EQ(estimate_size(3600, v, 2), 957'600'000u);
    EXPECT_EQ(estimate_size(3600, v, 1), 900'000'000u);
    EXPECT_EQ(estimate_size(3600, v, 0), 900'000'000u);
    v.average_bandwidth.reset();
    // Without an average the peak rate is used: 3600 * 2,500,000 / 8.
    EXPECT_EQ(estimate_size(3600, v, 0), 1'125'000'000u);
    v.bandwidth = UINT64_MAX;
    // The result is held at the maximum; plain 64-bit arithmetic would wrap around to a wrong
    // size.
    EXPECT_EQ(estimate_size(3600, v, 3), UINT64_MAX);
    EXPECT_EQ(estimate_size(0, v, 3), 0u);
}

// Bytes are read as UTF-8 unless the type names Latin-1, where 0xE9 is é. Malformed bytes become
// U+FFFD (EF BF BD): a three-byte character cut after two bytes gives one, but the surrogate ED A0
// 80 gives three, since A0 cannot follow ED and each byte is replaced on its own.
TEST(DecodeText, CharsetsAndReplacement) {
    struct Case {
        std::string bytes;
        std::optional<std::string_view> type;
        std::string want;
    } cases[] = {
        {"#EXTM3U\nséance.ts\n", std::nullopt, "#EXTM3U\nséance.ts\n"},
        {"caf\xe9", "application/x-mpegurl; charset=ISO-8859-1", "café"},
        {"caf\xe9", "application/x-mpegurl;charset=\"latin1\"", "café"},
        {"a\xffz", "application/vnd.apple.mpegurl", "a\xEF\xBF\xBDz"},
        {"a\xe2\x82z", std::nullopt, "a\xEF\xBF\xBDz"},
        {"\xed\xa0\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xf0\x9f\x8e\xac end\xc0", "text/plain; charset=utf-8", "\xf0\x9f\x8e\xac end\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.type), c.want) << c.bytes;
}

// The threshold is the larger of 50 and entries / 20: 1,000 entries give 50, 1,020 give 51, and
// 50,000 give 2,500, so 2,499 is not yet enough.
TEST(Checkpoints, EveryFiftyFetchesThenATwentiethOfTheIndex) {
    struct Case {
        std::size_t stored, entries;
        bool due;
    } cases[] = {{49, 10, false}, {50, 10, true}, {50, 1'000, true}, {50, 1'020, false}, {51, 1'020, true},
                 {2'499, 50'000, false}, {2'500, 50'000, true}};
    for (const auto& c : cases) EXPECT_EQ(checkpoint_due(c.stored, c.entries), c.due) << c.stored << " of " << c.entries;
}

// The texts must match byte for byte. The library writes keys in the order they were inserted, so
// the expected object is filled in the order index_json uses. The entry names cover quotes, a
// backslash, control characters with and without a short escape, and letters outside ASCII.
TEST(IndexText, WrittenAsTheJsonLibraryWritesIt) {
    HlsIndex idx;
    idx.entries["master.m3u8"] = {0, 51};
    idx.entries["v/\"q\".ts"] = {51, 7};
    idx.entries[std::string("a0/ctl\x01\x1f\b\f\n\r\t\\.aac")] = {58, UINT64_MAX};
    idx.entries["s0/العربية.vtt"] = {9, 0};
    idx.estimate = 123;
    idx.package = "p\"k";
    boost::json::object entries;
    for (const auto& [name, pos] : idx.entries) entries[name] = boost::json::array{pos.first, pos.second};
    boost::json::object root;
    root["entries"] = std::move(entries);
    root["estimate"] = idx.estimate;
    root["complete"] = false;
    root["package"] = idx.package;
    EXPECT_EQ(index_json(idx), boost::json::serialize(root));
    // Reading back must keep UINT64_MAX exact, which a detour through a signed number or a double
    // would not.
    auto back = parse_index_json(index_json(idx));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, idx);
}

TEST(SegmentStatistics, ALineEveryThirtyRequests) {
    test::LogCapture log;
    SegmentStats stats;
    for (int i = 0; i < 29; ++i) stats.note(2000ms, 2'000'000);
    EXPECT_FALSE(log.contains("segments:"));
    stats.note(2000ms, 2'000'000);
    // 30 requests of 2,000,000 bytes and 2000 ms each: 2.00 MB on average, and 2.00 MB in 2 s is
    // 1.00 MB/s.
    EXPECT_TRUE(log.contains("[vault] last 30 segments: 2000 ms and 2.00 MB each on average, 1.00 MB/s per request"));
    // Writing the line also empties the counters, so the next average does not mix in these 30
    // requests.
    EXPECT_EQ(stats.segments.load() + stats.millis.load() + stats.bytes.load(), 0u);
    stats.note(std::chrono::nanoseconds(1'999'999), 10);  // 1 ms
    EXPECT_EQ(stats.millis.load(), 1u);
}

class PlanHls : public ::testing::Test {
protected:
    // `text` is the playlist already in hand; by default it is what the origin holds at `path`.
    // That first playlist is therefore not requested over HTTP, and the origin's log starts with
    // the ones plan_hls asks for itself.
    Step<HlsPlan> plan(const std::string& path, std::optional<std::string> text = std::nullopt) {
        const std::string url = origin.url(path);
        return on_strand(plan_hls(text ? *text : origin.content(path), url, std::string("PlanAgent/2"), stop));
    }
    test::HlsOrigin origin;
    // Part of the fixture, which gtest makes anew for each test, so a test that sets it does not
    // stop the others.
    std::atomic<bool> stop{false};
};

TEST_F(PlanHls, TheVariantItsRenditionsAndTheOrderOfTexts) {
    auto title = test::publish_title(origin, {.segments = 6, .subtitle_segments = 2});
    auto p = plan(title.master);
    ASSERT_TRUE(std::holds_alternative<HlsPlan>(p));
    const auto& plan = std::get<HlsPlan>(p);
    Strings texts;
    for (const auto& [name, body] : plan.texts) texts.push_back(name);
    EXPECT_EQ(texts, (Strings{"master.m3u8", "v/index.m3u8", "a0/index.m3u8", "a1/index.m3u8", "s0/index.m3u8"}));
    Strings fetched = names(plan.fetches), expected;
    // Not sorted, unlike `fetched`: the comparison needs title.files to be iterated in name order.
    for (const auto& [entry, source] : title.files) expected.push_back(entry);
    // At the start each track stands at 0 of its count, so their first fetches come in track
    // order. The subtitles have no init segment and begin with a segment.
    EXPECT_EQ(Strings(fetched.begin(), fetched.begin() + 4), (Strings{"v/init.mp4", "a0/init.mp4", "a1/init.mp4", "s0/00000.vtt"}));
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, expected);
    // One of the two audio renditions is counted on top of the variant: 24 * 2,628,000 / 8 =
    // 7,884,000 bytes.
    EXPECT_EQ(plan.estimate, 7'884'000u) << "24 s at 2,500,000 + 128,000 b/s";
    // Only the chosen tracks' playlists were asked for, one after another, with the user agent.
    Strings asked;
    for (const auto& r : origin.requests()) {
        asked.push_back(r.path());
        EXPECT_EQ(r.user_agent, "PlanAgent/2");
    }
    EXPECT_EQ(asked, (Strings{"/t/v720/index.m3u8", "/t/audio/en/index.m3u8", "/t/audio/fr/index.m3u8", "/t/subs/en/index.m3u8"}));
}

// Addresses resolve against /m/master.m3u8, so "v.m3u8" is the playlist put at /m/v.m3u8. A row
// with a failure leaves `texts` empty; a row that expects a plan must list them, as the loop calls
// front() on it.
TEST_F(PlanHls, MasterLevelOutcomes) {
    const std::string media = "#EXTM3U\n#EXTINF:4,\nseg.ts\n";
    origin.put("/m/v.m3u8", media);
    origin.put("/m/a.m3u8", media);
    struct Case {
        const char* what;
        std::string master;
        std::string failure;  // empty: a plan
        Strings texts;
    } cases[] = {
        {"an audio rendition of the group without URI stays as it is",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"muxed\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"g\"\nv.m3u8\n",
         "", {"master.m3u8", "v/index.m3u8"}},
        {"stream-info lines without addresses",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\n", "this stream lists no playable quality", {}},
        {"a variant that does not resolve", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://[v\n",
         "this stream's quality has an unusable address", {}},
        {"a variant on another scheme", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nftp://cdn.example/v.m3u8\n",
         "this stream's quality has an unusable address", {}},
        {"a rendition on another scheme",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",URI=\"data:application/x-mpegurl,x\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"g\"\nv.m3u8\n",
         "a track has an unusable address", {}},
        {"a media playlist without segments", "#EXTM3U\n#EXT-X-ENDLIST\n", "", {"v/index.m3u8", "master.m3u8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = plan("/m/master.m3u8", c.master);
        if (!c.failure.empty()) {
            ASSERT_TRUE(std::holds_alternative<Failure>(p));
            EXPECT_EQ(std::get<Failure>(p).text, c.failure);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<HlsPlan>(p)) << (std::holds_alternative<Failure>(p) ? std::get<Failure>(p).text : "");
        Strings texts;
        for (const auto& [name, body] : std::get<HlsPlan>(p).texts) texts.push_back(name);
        EXPECT_EQ(texts, c.texts);
        // A master that was given comes first in the texts, and one made for a media playlist
        // comes last, so this picks the row with the muxed audio. Its rendition has no URI because
        // the sound is in the variant's own segments; its line must stay in the stored master
        // though no audio track is planned.
        if (c.texts.front() == "master.m3u8") {
            EXPECT_NE(std::get<HlsPlan>(p).texts.front().second.find("NAME=\"muxed\""), std::string::npos);
        }
    }
}

TEST_F(PlanHls, AMediaPlaylistGivenDirectlyGetsTheFixedMaster) {
    auto p = plan("/x/index.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXTINF:4,\nb.ts\n");
    ASSERT_TRUE(std::holds_alternative<HlsPlan>(p));
    const auto& plan = std::get<HlsPlan>(p);
    ASSERT_EQ(plan.texts.size(), 2u);
    EXPECT_EQ(plan.texts[0], (std::pair<std::string, std::string>{"v/index.m3u8", "#EXTM3U\n#EXTINF:4,\n00000.ts\n#EXTINF:4,\n00001.ts\n"}));
    EXPECT_EQ(plan.texts[1].first, "master.m3u8");
    EXPECT_EQ(plan.texts[1].second, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv/index.m3u8\n");
    EXPECT_EQ(plan.texts[1].second.size(), 51u);
    // The playlist states no bandwidth, and the 1 in the made master is not taken for one: 8 s at
    // 1 b/s would give 1 byte, not 0.
    EXPECT_EQ(plan.estimate, 0u);
    EXPECT_TRUE(origin.requests().empty()) << "no playlist is fetched";
}

TEST_F(PlanHls, HowPlaylistAnswersEndThePlanning) {
    const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
    std::uint16_t closed;
    {
        // Takes a port and gives it up at the end of the block, so that a later connection to it
        // finds nobody listening.
        test::HlsOrigin gone;
        closed = gone.port();
    }
    // The status alone does not decide: a 403 whose body speaks of connections is reported like a
    // 429, and neither counts as transient, while 408 and 503 do.
    struct Case {
        const char* what;
        test::HlsOrigin::Fault fault;
        std::string failure;  // empty: any text (a body cut short reads as the client's error)
        bool transient = false;
    } cases[] = {
        {"404 is final", {.status = 404}, "the server answered 404"},
        {"400 is final", {.status = 400}, "the server answered 400"},
        {"503 is retried", {.status = 503}, "the server answered 503", true},
        {"408 is retried", {.status = 408}, "the server answered 408", true},
        {"429 is the connection limit", {.status = 429}, "ACCOUNT_BUSY"},
        {"403 speaking of connections", {.status = 403, .body = "Max Connections reached"}, "ACCOUNT_BUSY"},
        {"a redirect to a local file", {.status = 302, .location = "file:///etc/passwd"},
         "this stream's quality has an unusable address"},
        {"a body cut short", {.content_length = 5000, .drop = true}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        origin.put("/f/v.m3u8", "#EXTM3U\n");
        // Queued once, so a second request would get the real playlist and end in a plan: the
        // failure expected below also shows that planning does not try again by itself.
        origin.fault("/f/v.m3u8", c.fault);
        auto p = plan("/f/master.m3u8", master);
        ASSERT_TRUE(std::holds_alternative<Failure>(p));
        const auto& f = std::get<Failure>(p);
        if (!c.failure.empty()) EXPECT_EQ(f.text, c.failure);
        EXPECT_EQ(f.is_transient(), c.transient) << f.text;
    }
    // Not through plan(), which would build the address with the port of the running origin.
    auto p = on_strand(plan_hls(master, "http://127.0.0.1:" + std::to_string(closed) + "/f/master.m3u8", std::nullopt, stop));
    ASSERT_TRUE(std::holds_alternative<Failure>(p));
    EXPECT_EQ(std::get<Failure>(p).text.rfind("cannot reach the server: ", 0), 0u) << std::get<Failure>(p).text;
    EXPECT_TRUE(std::get<Failure>(p).is_transient());

    // A stop set while a playlist answer is held back ends the planning within a tick.
    const auto saved = timings();
    timings().tick = 20ms;
    origin.put("/f/v.m3u8", "#EXTM3U\n");
    origin.close_gate([](const std::string& path) { return path == "/f/v.m3u8"; });
    // plan() blocks this thread until the planning ends, so the flag has to be set from another
    // one.
    std::thread later([this] {
        std::this_thread::sleep_for(50ms);
        stop = true;
    });
    auto stopped = plan("/f/master.m3u8", master);
    // Joining, opening the gate and restoring the timings come before the ASSERT, which leaves the
    // function when it fails: a std::thread destroyed unjoined ends the program, and the short
    // tick would stay set for later tests.
    later.join();
    origin.open_gate();
    timings() = saved;
    ASSERT_TRUE(std::holds_alternative<Outcome>(stopped));
    EXPECT_EQ(std::get<Outcome>(stopped), Outcome::Stopped);
}

}  // namespace
}  // namespace vault
