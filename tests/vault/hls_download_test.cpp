// Segmented downloads end to end: vault_start against a real origin on 127.0.0.1, the device key in
// a real Secret Service (see with_keyring.sh), the container and index on disk, the events the
// pages see, and the stored title played back through vault_play.
#include "vault/hls.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <set>

#include "harness.hpp"
#include "hls_origin.hpp"
#include "hls_title.hpp"
#include "seal_ledger.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/index.hpp"
#include "vault/jobs.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;
using test::HlsOrigin;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// One vault for the whole suite: the playback server keeps the device key it started with.
class Hls : public ::testing::Test {
protected:
    // Keeps the device key in `key` so that the helpers can open containers and indexes directly,
    // beside the code under test. The data directory is shared by the whole suite, so each test
    // uses download ids of its own.
    static void SetUpTestSuite() {
        if (!std::getenv("PLIM_TEST_PRIVATE_KEYRING")) test::without_session_bus();  // never the user's own store
        home = new test::DataHome();
        device_keys().forget();
        auto k = device_key();
        ASSERT_TRUE(k) << k.error();
        key = *k;
    }
    static void TearDownTestSuite() {
        device_keys().forget();
        delete home;
    }
    // Shortens the process-wide timings so that ticks, stop checks, retries and progress reports
    // come within milliseconds. It also clears any hold still in force, which would pause the next
    // test's downloads.
    void SetUp() override {
        saved = timings();
        timings().tick = 10ms;
        timings().stop_poll = 25ms;
        timings().retry_second = 1ms;
        timings().progress_interval = 20ms;
        set_hold(0);
    }
    void TearDown() override {
        // The registry must be empty before anything is restored: a job still running would go on
        // under the normal timings and emit into an event log that is about to be destroyed with
        // the fixture.
        EXPECT_TRUE(test::poll_until(registry_empty, 5s)) << "no task may outlive its test";
        // This runs after each test, so the sealing rule is checked in the pause, retry and
        // restart scenarios too. It is read once the jobs have ended, because a running one could
        // still seal a chunk.
        EXPECT_EQ(ledger.reused(), 0) << "a (content key, chunk) pair sealed two different plaintexts";
        timings() = saved;
        set_hold(0);
    }
    static bool registry_empty() {
        auto& r = jobs::registry();
        // Jobs can leave the registry on other threads while the test thread polls, hence its own
        // lock.
        std::lock_guard lock(r.mu);
        return r.jobs.empty();
    }

    // Returns the answer to the command, which comes before the download is over. The outcome has
    // to be read from the events.
    core::CmdResult start(const std::string& id, const std::string& url, std::optional<std::string> ua = std::nullopt,
                          std::optional<std::uint64_t> free = std::nullopt) {
        return test::on_runtime(vault_start(StartSpec{id, url, std::move(ua), free}));
    }
    // Meant for the first run of an id: the end of an earlier run in the same test would satisfy
    // wait_end() at once.
    Strings run(const std::string& id, const std::string& url, std::optional<std::string> ua = std::nullopt) {
        auto r = start(id, url, std::move(ua));
        EXPECT_TRUE(r) << r.error();
        EXPECT_TRUE(events.wait_end(id, 20s)) << id << " did not end";
        return events.states(id);
    }
    static fs::path path(const std::string& id, const char* ext = "plim") { return home->vault() / (id + "." + ext); }
    // Reads the file anew on each call, so it shows what is on disk at that moment, even during a
    // run. A failed read is recorded as a test failure and yields an empty index, and the test
    // goes on.
    static HlsIndex index(const std::string& id) {
        auto idx = read_index(path(id, "idx"), key);
        EXPECT_TRUE(idx) << "no readable index for " << id;
        return idx.value_or(HlsIndex{});
    }
    // The plaintext held in the container's chunks (whole ones and a sealed last one).
    static std::string plaintext(const std::string& id) {
        auto f = io::File::open(path(id), O_RDONLY);
        if (!f) return {};
        auto h = read_header(*f, key);
        if (!h) return {};
        Aead aead(h->content_key);
        std::string out;
        std::vector<std::uint8_t> sealed(chunk_sealed), plain(chunk_plain);
        // Opens chunks in order until one is missing, holds no more than a tag, or does not
        // authenticate. The result is the longest readable prefix, so a torn write at the end
        // takes nothing away from the chunks before it.
        for (std::uint64_t n = 0;; ++n) {
            auto got = f->read_at(chunk_offset(n), sealed);
            if (!got || *got <= tag_len) break;
            auto len = open_chunk(aead, n, std::span(sealed).first(*got), plain.data());
            if (!len) break;
            out.append(reinterpret_cast<const char*>(plain.data()), *len);
        }
        return out;
    }
    // Every entry of the index, read from the container.
    static std::map<std::string, std::string> entries(const std::string& id) {
        const std::string all = plaintext(id);
        std::map<std::string, std::string> out;
        // `pos` is (offset, length) in the joined plaintext, not in the file. With 100 bytes of
        // plaintext, (90, 10) still fits, while (90, 11) fails the check and is left out of the
        // result.
        for (const auto& [name, pos] : index(id).entries) {
            EXPECT_LE(pos.first + pos.second, all.size()) << name;
            if (pos.first + pos.second <= all.size()) out[name] = all.substr(pos.first, pos.second);
        }
        return out;
    }
    // Every file of the title is in the download, byte for byte.
    static void expect_files(const std::string& id, HlsOrigin& o, const test::Title& t) {
        // Compares one way only: extra entries in the download go unnoticed here, so tests that
        // care also check the number of entries. The ASSERT leaves just this helper, and the
        // calling test goes on.
        auto got = entries(id);
        for (const auto& [entry, source] : t.files) {
            ASSERT_TRUE(got.contains(entry)) << entry;
            EXPECT_TRUE(got[entry] == o.content(source)) << entry << " differs from " << source;
        }
    }
    // Until the download has finished `times` times in all.
    bool wait_done(const std::string& id, int times = 1) {
        // Counts over the whole log because earlier ends stay in it. After a stop and a restart
        // wait_end() would return at once, while this waits for a real finish.
        return events.wait([&](const std::vector<test::Event>& evs) {
            return std::count_if(evs.begin(), evs.end(), [&](const test::Event& e) {
                       return e.name == "qz:vault-done" && e.id() == id;
                   }) >= times;
        }, 20s);
    }
    std::size_t progress_events(const std::string& id) {
        std::size_t n = 0;
        for (const auto& e : events.all())
            if (e.id() == id && e.name == "qz:vault-progress") ++n;
        return n;
    }

    static inline test::DataHome* home = nullptr;
    static inline Key key;
    test::EventLog events;
    test::SealLedger ledger;
    Timings saved;
};

// The number in a segment's file name "seg-NNN.m4s", or -1.
int segment_number(const std::string& path) {
    // "/t/v720/seg-060.m4s" gives 60. Playlists, keys, init sections and subtitle parts give -1,
    // so a gate written as `>= 0` or `>= 60` lets them through.
    auto at = path.find("seg-");
    return at == std::string::npos ? -1 : std::atoi(path.c_str() + at + 4);
}

// Merges repeated paths, so a caller that must rule out a second request for the same file also
// has to compare the number of requests.
std::set<std::string> paths_of(const std::vector<HlsOrigin::Request>& rs) {
    std::set<std::string> out;
    for (const auto& r : rs) out.insert(r.path());
    return out;
}

TEST_F(Hls, ATitleIsStoredOnceAndPlaysBackByteForByte) {
    HlsOrigin o;
    auto t = test::publish_title(o);
    EXPECT_EQ(run("ep-full", o.url(t.master + "?token=x"), "Agent/1.8"), (Strings{"downloading", "done"}));

    // Each planned file was asked for once, with the user agent; nothing of the other tracks.
    std::map<std::string, int> asked;
    for (const auto& r : o.requests()) {
        ++asked[r.path()];
        EXPECT_EQ(r.user_agent, "Agent/1.8") << r.target;
    }
    for (const auto& [entry, source] : t.files) EXPECT_EQ(asked[source], 1) << source;
    for (const auto& p : t.never) EXPECT_EQ(asked.count(p), 0u) << p;
    EXPECT_EQ(asked[t.master], 1);
    // Closes the gap left by the checks per path: a request for something in neither list would
    // pass them but raise this total.
    EXPECT_EQ(o.requests().size(), t.files.size() + 5) << "the files, the master and four track playlists";

    // The index: the playlists first, then every file, one after another; complete.
    HlsIndex idx = index("ep-full");
    EXPECT_TRUE(idx.complete);
    EXPECT_EQ(idx.entries.size(), t.files.size() + 5);
    std::vector<std::pair<std::uint64_t, std::string>> by_offset;
    for (const auto& [name, pos] : idx.entries) by_offset.emplace_back(pos.first, name);
    // The index maps names to positions; sorting by offset gives the order in which the entries
    // lie in the container.
    std::sort(by_offset.begin(), by_offset.end());
    Strings first_five;
    for (std::size_t i = 0; i < 5; ++i) first_five.push_back(by_offset[i].second);
    EXPECT_EQ(first_five, (Strings{"master.m3u8", "v/index.m3u8", "a0/index.m3u8", "a1/index.m3u8", "s0/index.m3u8"}));
    std::uint64_t end = 0;
    // Each entry must begin where the one before it ended, with no gap and no overlap. After the
    // loop `end` is the length of the whole plaintext, against which the byte count of the done
    // event and the size of the container file are checked.
    for (const auto& [off, name] : by_offset) {
        EXPECT_EQ(off, end) << name;
        end = off + idx.entries[name].second;
    }
    std::uint64_t done_bytes = 0;
    for (const auto& e : events.all())
        if (e.name == "qz:vault-done") done_bytes = e.num("bytes");
    EXPECT_EQ(done_bytes, end);
    EXPECT_EQ(fs::file_size(path("ep-full")), finished_size(end));

    // Played back through the local server.
    auto handle = test::on_runtime(vault_play("ep-full", "mp4"));
    ASSERT_TRUE(handle) << handle.error();
    const std::string url(handle->as_object().at("url").as_string());
    ASSERT_EQ(url.substr(url.size() - 12), "/master.m3u8") << url;
    // The scheme, the loopback host and the colon take 17 characters, so the port runs from there
    // to the next slash. "/master.m3u8" takes 12 at the end; for the path "/x/master.m3u8" the
    // base becomes "/x/".
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
    const std::string base = url.substr(url.find('/', 17), url.size() - 12 - url.find('/', 17)) + "/";
    auto get = [&](const std::string& entry) {
        return test::raw_request(port, fmt::format("GET {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", base,
                                                   entry, port));
    };
    auto master = get("master.m3u8");
    ASSERT_EQ(master.status, 200);
    const std::string& m = master.body;
    EXPECT_NE(m.find("AUDIO=\"aud\",SUBTITLES=\"subs\",CLOSED-CAPTIONS=\"cc\"\nv/index.m3u8\n"), std::string::npos) << m;
    EXPECT_NE(m.find("NAME=\"English\",DEFAULT=YES,URI=\"a0/index.m3u8\"\n"), std::string::npos) << m;
    EXPECT_NE(m.find("NAME=\"Français, VF\",URI=\"a1/index.m3u8\"\n"), std::string::npos) << m;
    EXPECT_NE(m.find("GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"English\",URI=\"s0/index.m3u8\"\n"), std::string::npos) << m;
    EXPECT_NE(m.find("TYPE=CLOSED-CAPTIONS"), std::string::npos) << m;
    // Traces of the source master that must be gone, such as the token of the request and the
    // origin's host. The stored master may name only what the local server can answer.
    for (const char* gone : {"1080", "640x360", "aud-hi", "I-FRAME", "SESSION-KEY", "token", "127.0.0.1"})
        EXPECT_EQ(m.find(gone), std::string::npos) << gone << " in\n" << m;
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 9) << m;

    auto video = get("v/index.m3u8");
    // URIs in a stored playlist are entry names relative to the playlist's own folder: "init.mp4"
    // here is the entry "v/init.mp4".
    EXPECT_NE(video.body.find("#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k0.key\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                              "#EXTINF:4.000,\n00000.m4s\n"),
              std::string::npos)
        << video.body;
    EXPECT_NE(video.body.find("\n00119.m4s\n#EXT-X-ENDLIST\n"), std::string::npos);
    EXPECT_EQ(get("s0/index.m3u8").body.find("part"), std::string::npos);

    for (const auto& [entry, source] : t.files) {
        auto r = get(entry);
        ASSERT_EQ(r.status, 200) << entry;
        EXPECT_TRUE(r.body == o.content(source)) << entry;
    }
    // The 120 video segments are numbered from 00000, so 00120 is the first name past the end. A
    // name that is not an entry of this title gets 404.
    EXPECT_EQ(get("v/00120.m4s").status, 404);
    EXPECT_EQ(get("stream.mp4").status, 404);
}

TEST_F(Hls, AHoldOrAStopMidRunEndsTheRunAndTheNextContinuesFromTheIndex) {
    // Raised from the fixture's 10 ms, which makes the 500 ms bound below equal to five ticks.
    timings().tick = 100ms;
    // Both cases follow one script: stall, end the run, resume. `states[1]` tells how the run
    // ended and also selects how it is resumed.
    struct Case {
        const char* what;
        std::function<void()> act;
        Strings states;
    } cases[] = {
        {"hold", [] { (void)vault_hold(20); }, {"downloading", "paused", "downloading", "done"}},
        {"stop", [] { (void)vault_cancel("ep-mid1"); }, {"downloading", "stopped", "downloading", "done"}},
    };
    // The stop case names "ep-mid1" itself, so the order of the cases matters: the counter gives 0
    // to the hold and 1 to the stop.
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "ep-mid" + std::to_string(n++);
        HlsOrigin o;
        auto t = test::publish_title(o);
        // The second half of every track is held back: the run stalls with requests in flight.
        o.close_gate([](const std::string& p) { return segment_number(p) >= 60; });
        ASSERT_TRUE(start(id, o.url(t.master)));
        // Matches segments 060 to 069, which are all behind the gate. Three such requests mean
        // that the run has reached the held half; the short sleep then lets work still under way
        // settle.
        ASSERT_TRUE(test::poll_until([&] { return o.count("seg-06") >= 3; }));
        std::this_thread::sleep_for(30ms);
        const auto t0 = std::chrono::steady_clock::now();
        c.act();
        ASSERT_TRUE(events.wait_state(id, c.states[1]));
        // The gated requests cannot finish by themselves, so a run that waited for them instead of
        // dropping them would miss this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);

        // What the next run may keep: the files lying in whole chunks, as the index lists them.
        const HlsIndex at_pause = index(id);
        EXPECT_FALSE(at_pause.complete);
        // Turns the file size into the number of plaintext bytes that lie in whole chunks. An
        // entry counts as kept only if it ends within them; one reaching even a byte further is
        // expected to be fetched again.
        const std::uint64_t whole = whole_chunks(fs::file_size(path(id))) * chunk_plain;
        ASSERT_GE(whole, 2 * chunk_plain) << "the test needs stored chunks";
        std::set<std::string> kept;
        for (const auto& [name, pos] : at_pause.entries)
            if (pos.first + pos.second <= whole) kept.insert(name);
        EXPECT_TRUE(kept.contains("master.m3u8"));

        o.open_gate();
        // Cleared before the run resumes, so that the log holds the second run's requests and
        // nothing else.
        o.clear_log();
        // Lifting the hold resumes a paused download by itself, whereas a stopped one needs a new
        // start command.
        if (c.states[1] == "paused")
            (void)vault_hold(0);
        else
            ASSERT_TRUE(start(id, o.url(t.master)));
        ASSERT_TRUE(wait_done(id));
        EXPECT_EQ(events.states(id), c.states);

        // The five playlists are asked for again even where their stored copies were kept; of the
        // files, only those not kept are. Equal sets together with equal sizes show that nothing
        // is missing, extra or fetched twice.
        std::set<std::string> expected = {t.master, "/t/v720/index.m3u8", "/t/audio/en/index.m3u8", "/t/audio/fr/index.m3u8",
                                          "/t/subs/en/index.m3u8"};
        for (const auto& [entry, source] : t.files)
            if (!kept.contains(entry)) expected.insert(source);
        auto second = o.requests();
        EXPECT_EQ(paths_of(second), expected);
        EXPECT_EQ(second.size(), expected.size()) << "each file at most once";
        expect_files(id, o, t);
        EXPECT_TRUE(index(id).complete);
    }
}

TEST_F(Hls, ARepackagedTitleStartsOverUnderANewKey) {
    test::LogCapture log;
    HlsOrigin o;
    auto first = test::publish_title(o, {.root = "/p1", .segments = 40});
    auto second = test::publish_title(o, {.root = "/p2", .segments = 40});
    // The address given to vault_start stays the same throughout. Moving this redirect from one
    // root to the other is what makes the title look repackaged.
    o.redirect("/title.m3u8", first.master);
    // Holds segments 030 to 039, so the first run is stopped with part of the title stored, which
    // the second run could wrongly reuse.
    o.close_gate([](const std::string& p) { return p.find("seg-03") != std::string::npos; });
    ASSERT_TRUE(start("ep-re", o.url("/title.m3u8")));
    ASSERT_TRUE(test::poll_until([&] { return o.count("seg-03") >= 3; }));
    EXPECT_TRUE(vault_cancel("ep-re"));
    ASSERT_TRUE(events.wait_end("ep-re"));
    o.open_gate();
    // These 60 bytes follow the 8-byte total at offset 16 of the container header and are expected
    // to change with the content key.
    std::string header_before = test::read_text(path("ep-re")).substr(24, 60);
    // More entries than the five playlists: files had been stored by then, so starting over really
    // discards something.
    ASSERT_GT(index("ep-re").entries.size(), 5u);

    o.redirect("/title.m3u8", second.master);
    o.clear_log();
    ASSERT_TRUE(start("ep-re", o.url("/title.m3u8")));
    ASSERT_TRUE(wait_done("ep-re"));
    EXPECT_EQ(events.states("ep-re"), (Strings{"downloading", "stopped", "downloading", "done"}));
    EXPECT_TRUE(log.contains("[vault] ep-re: the title was repackaged since this download began - starting over"));
    EXPECT_NE(test::read_text(path("ep-re")).substr(24, 60), header_before) << "a new content key";
    // One request for each file of the second title, and below an entry count with nothing left
    // over, show that nothing of the first title was carried across.
    for (const auto& [entry, source] : second.files) EXPECT_EQ(o.count(source), 1u) << source;
    expect_files("ep-re", o, second);
    EXPECT_EQ(index("ep-re").entries.size(), second.files.size() + 5);
}

TEST_F(Hls, AMediaPlaylistGivenDirectlyIsStoredUnderTheFixedMaster) {
    HlsOrigin o;
    // Slows the origin so that the run spans several of the fixture's 20 ms progress intervals: 62
    // files, four at a time, at 5 ms each take some 80 ms.
    o.set_latency(5ms);
    auto t = test::publish_title(o, {.segments = 60});
    EXPECT_EQ(run("ep-media", o.url("/t/v720/index.m3u8?token=z")), (Strings{"downloading", "done"}));
    auto got = entries("ep-media");
    // There is no master to fetch here, so a fixed one with a single variant takes its place, and
    // the download still has a "master.m3u8" entry like other titles.
    EXPECT_EQ(got["master.m3u8"], "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv/index.m3u8\n");
    // The given playlist lies first in the container, whereas with a fetched master that one
    // leads.
    EXPECT_EQ(index("ep-media").entries.at("v/index.m3u8").first, 0u);
    for (const auto& [entry, source] : t.files) {
        // Only the video playlist was given, so the title's audio and subtitle files are not part
        // of this download.
        if (entry[0] != 'v') continue;
        EXPECT_TRUE(got[entry] == o.content(source)) << entry;
    }
    // Two playlists, the 60 segments and two further files of the video track.
    EXPECT_EQ(got.size(), 2u + 62u);
    // No estimate: the total shown is never below the bytes, and is extrapolated once enough is in.
    std::size_t extrapolated = 0;
    for (const auto& e : events.all()) {
        if (e.name != "qz:vault-progress") continue;
        EXPECT_GE(e.num("total"), e.num("bytes"));
        if (e.num("total") > e.num("bytes")) ++extrapolated;
    }
    EXPECT_GE(progress_events("ep-media"), 2u);
    EXPECT_GE(extrapolated, 1u);
}

TEST_F(Hls, TheIndexIsWrittenBeforeTheFirstRequestAndAtCheckpoints) {
    HlsOrigin o;
    std::string pl = "#EXTM3U\n";
    for (int i = 0; i < 100; ++i) {
        pl += fmt::format("#EXTINF:2,\nseg-{:03}.ts\n", i);
        o.put(fmt::format("/c/seg-{:03}.ts", i), test::bytes_of(1000, static_cast<std::uint32_t>(i)));
    }
    o.put("/c/index.m3u8", pl);
    // Each segment is held back, so nothing but the playlists can be stored and the requests in
    // flight can be counted at rest.
    o.close_gate([](const std::string& p) { return segment_number(p) >= 0; });
    // The counter runs on for the whole process, so only the difference from here says anything
    // about this download.
    const auto writes_before = index_write_stats().writes.load();
    ASSERT_TRUE(start("ep-ck", o.url("/c/index.m3u8")));
    ASSERT_TRUE(test::poll_until([&] { return o.count("seg-") >= 4; }));
    // A fifth request would show up during this pause; the poll alone returns at four and could
    // not tell.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(o.count("seg-"), 4u) << "four requests in flight at most";
    auto early = index("ep-ck");
    EXPECT_EQ(early.entries.size(), 2u) << "the playlists, stored before any request";
    EXPECT_EQ(index_write_stats().writes.load() - writes_before, 1u);
    o.open_gate();
    ASSERT_TRUE(wait_done("ep-ck"));
    // After the 50th and the 100th file, then the full list before the tail is sealed, then complete.
    EXPECT_EQ(index_write_stats().writes.load() - writes_before, 5u);
    // The 100 segments and the two playlists. The five writes counted above include the one made
    // before the first request.
    EXPECT_EQ(index("ep-ck").entries.size(), 102u);
}

TEST_F(Hls, AnIndexThatCannotBeWrittenEndsTheDownloadWithTheReason) {
    HlsOrigin o;
    std::string pl = "#EXTM3U\n";
    // Sixty segments are enough to reach the checkpoint after the 50th while the run is still
    // going. The first index write comes before any segment request, so the obstacle placed later
    // does not touch it.
    for (int i = 0; i < 60; ++i) {
        pl += fmt::format("#EXTINF:2,\nseg-{:03}.ts\n", i);
        o.put(fmt::format("/w/seg-{:03}.ts", i), test::bytes_of(2000, static_cast<std::uint32_t>(i)));
    }
    o.put("/w/index.m3u8", pl);
    o.close_gate([](const std::string& p) { return segment_number(p) >= 0; });
    ASSERT_TRUE(start("ep-idx", o.url("/w/index.m3u8")));
    ASSERT_TRUE(test::poll_until([&] { return o.count("seg-") >= 4; }));
    // The checkpoint after the 50th file, written beside the run, finds its temporary name taken.
    fs::create_directory(path("ep-idx", "idx.tmp"));
    // Opened only once the directory is in place; otherwise the checkpoint could be written before
    // its temporary name was taken.
    o.open_gate();
    ASSERT_TRUE(events.wait_end("ep-idx"));
    auto states = events.states("ep-idx");
    ASSERT_EQ(states.size(), 2u);
    // rfind() with position 0 is a prefix test: 0 means that the text begins with this reason. The
    // next check wants the system's error number in the message.
    EXPECT_EQ(states[1].rfind("error:other:", 0), 0u) << states[1];
    EXPECT_NE(states[1].find("(os error "), std::string::npos) << states[1];
    fs::remove(path("ep-idx", "idx.tmp"));
}

TEST_F(Hls, FailuresEndOrRetryTheRunByTheirKind) {
    using Fault = HlsOrigin::Fault;
    // Each case disturbs one thing at the origin and says how the run must end. `retried` and
    // `paused` are checked both ways, so an unexpected retry or pause fails as well, while a false
    // `no_segment` checks nothing.
    struct Case {
        const char* what;
        std::function<void(HlsOrigin&, test::Title&)> setup;
        std::string end;           // the last state
        bool retried = false;      // "retrying" on the way
        bool paused = false;       // "paused" by the connection limit, then done
        bool no_segment = false;   // no segment was asked for
    };
    auto seg = [](int i) { return fmt::format("/t/v720/seg-{:03}.m4s", i); };
    // Replaces the first match in a published playlist. The assertion keeps a case from running
    // against an unchanged playlist if the title's text ever differs.
    auto edit = [](HlsOrigin& o, const std::string& p, const std::string& from, const std::string& to) {
        std::string text = o.content(p);
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        o.put(p, text);
    };
    // The same status can count differently by file: a 404 is retried for a segment but ends the
    // run for a playlist. A 503 or a cut connection is retried, a 429 pauses, a 400 ends the run
    // without a retry. An unusable address written in a playlist is found before a segment is
    // requested, one reached by a redirect only during the fetch. The oversized init section
    // declares 65 MiB, one more than the cap.
    const Case cases[] = {
        {"a segment answering 404 once", [&](HlsOrigin& o, test::Title&) { o.fault(seg(3), Fault{.status = 404}); }, "done", true},
        {"a segment answering 400", [&](HlsOrigin& o, test::Title&) { o.fault(seg(3), Fault{.status = 400}); },
         "error:unavailable:the server answered 400"},
        {"a segment cut short", [&](HlsOrigin& o, test::Title&) { o.fault(seg(4), Fault{.drop = true}); }, "done", true},
        {"a segment answering 429", [&](HlsOrigin& o, test::Title&) { o.fault(seg(2), Fault{.status = 429}); }, "done", false, true},
        {"a playlist answering 404", [&](HlsOrigin& o, test::Title&) { o.fault("/t/audio/fr/index.m3u8", Fault{.status = 404}); },
         "error:unavailable:the server answered 404", false, false, true},
        {"a playlist answering 503 once", [&](HlsOrigin& o, test::Title&) { o.fault("/t/v720/index.m3u8", Fault{.status = 503}); },
         "done", true},
        {"a playlist answering 429", [&](HlsOrigin& o, test::Title&) { o.fault("/t/subs/en/index.m3u8", Fault{.status = 429}); },
         "done", false, true},
        {"a key on another scheme",
         [&](HlsOrigin& o, test::Title&) { edit(o, "/t/v720/index.m3u8", "URI=\"/t/keys/k1.bin", "URI=\"skd://t/keys/k1.bin"); },
         "error:other:a key has an unusable address", false, false, true},
        {"a data: segment", [&](HlsOrigin& o, test::Title&) { edit(o, "/t/audio/en/index.m3u8", "seg-005.m4s", "data:,x"); },
         "error:other:a segment has an unusable address", false, false, true},
        {"a segment redirected to a local file",
         [&](HlsOrigin& o, test::Title&) { o.fault(seg(1), Fault{.status = 302, .location = "file:///etc/passwd"}); },
         "error:other:a segment has an unusable address"},
        {"an init section beyond the size cap",
         [&](HlsOrigin& o, test::Title&) { o.fault("/t/audio/fr/init.mp4", Fault{.content_length = 65ull << 20, .drop = true}); },
         "error:other:an init segment is larger than 64 MiB"},
        {"a byte range beyond the size cap",
         [&](HlsOrigin& o, test::Title&) {
             // The tag goes in front of the segment's own line and so applies to that segment.
             // 70,000,000,000 bytes are about 65 GiB, far over the cap of 64 MiB.
             edit(o, "/t/v720/index.m3u8", "seg-003.m4s", "#EXT-X-BYTERANGE:70000000000@0\nseg-003.m4s");
         },
         "error:other:a segment is larger than 64 MiB"},
        {"a master without playable qualities",
         [&](HlsOrigin& o, test::Title& t) { o.put(t.master, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"); },
         "error:other:this stream lists no playable quality", false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HlsOrigin o;
        // Small titles keep the many cases quick; eight segments still include those the cases
        // name, up to 005.
        auto t = test::publish_title(o, {.segments = 8, .subtitle_segments = 2, .video_bytes = 3000, .audio_bytes = 1000});
        c.setup(o, t);
        const std::string id = "ep-f" + std::to_string(n++);
        ASSERT_TRUE(start(id, o.url(t.master)));
        if (c.paused) {
            ASSERT_TRUE(events.wait_state(id, "paused"));
            // Read before the clock is moved. A 429 holds downloads for one minute, and the
            // tolerance covers the time passed since it was set. Shifting the clock by 60,001 ms
            // then puts the present just past the end of the hold, so the test need not wait a
            // minute.
            EXPECT_NEAR(static_cast<double>(hold_until_ms().load()), static_cast<double>(now_ms() + 60'000), 2'000.0);
            shift_clock_ms(60'001);
            ASSERT_TRUE(events.wait_end(id));
            // The clock shift and the hold are process-wide, so both are undone before the next
            // case starts.
            shift_clock_ms(-60'001);
            set_hold(0);
        }
        // Already met in the paused cases, because the log keeps the end they waited for.
        ASSERT_TRUE(events.wait_end(id, 20s));
        auto states = events.states(id);
        EXPECT_EQ(states.back(), c.end);
        EXPECT_EQ(std::count(states.begin(), states.end(), "retrying") > 0, c.retried);
        EXPECT_EQ(std::count(states.begin(), states.end(), "paused") > 0, c.paused);
        if (c.no_segment) {
            EXPECT_EQ(o.count("seg-"), 0u);
        }
        // A run that was retried or paused on the way must still hold the whole title.
        if (c.end == "done") expect_files(id, o, t);
    }
}

TEST_F(Hls, ByteRangesAreFetchedAsRangesWhetherOrNotTheServerHonoursThem) {
    for (bool honoured : {true, false}) {
        SCOPED_TRACE(honoured ? "206" : "200 with everything");
        HlsOrigin o;
        const std::string shared = test::bytes_of(3'000'000, 77);
        o.put("/br/main.mp4", shared, "video/mp4");
        std::string pl = "#EXTM3U\n#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"1000@0\"\n";
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // (offset, length)
        std::uint64_t at = 1000;
        for (int i = 0; i < 30; ++i) {
            const std::uint64_t len = 80'000 + static_cast<std::uint64_t>(i) * 1'000;
            // Every second tag leaves out the offset, which in HLS means that the range goes on
            // where the previous one ended. The first tag is 80000@1000, so the second, a bare
            // 81000, begins at byte 81000 and must be requested as bytes=81000-161999.
            pl += i % 2 ? fmt::format("#EXT-X-BYTERANGE:{}\n", len) : fmt::format("#EXT-X-BYTERANGE:{}@{}\n", len, at);
            pl += "#EXTINF:2,\nmain.mp4\n";
            ranges.emplace_back(at, len);
            at += len;
        }
        o.put("/br/index.m3u8", pl);
        // The fault covers 31 requests: the init section and the 30 segments.
        if (!honoured) o.fault("/br/main.mp4", HlsOrigin::Fault{.ignore_range = true}, 31);
        const std::string id = honoured ? "ep-br1" : "ep-br0";
        EXPECT_EQ(run(id, o.url("/br/index.m3u8")), (Strings{"downloading", "done"}));

        Strings asked;
        for (const auto& r : o.requests())
            if (r.path() == "/br/main.mp4") asked.push_back(r.range);
        // Requests overlap, so the order of their arrival is not fixed. Both lists are sorted as
        // text, which is enough to compare them.
        std::sort(asked.begin(), asked.end());
        Strings want = {"bytes=0-999"};
        // The end of an HTTP range is inclusive, hence the -1.
        for (auto [off, len] : ranges) want.push_back(fmt::format("bytes={}-{}", off, off + len - 1));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(asked, want);

        auto got = entries(id);
        EXPECT_EQ(got["v/init.mp4"], shared.substr(0, 1000));
        // Each entry must hold just its own slice, even when the server answered with all
        // 3,000,000 bytes and the slice had to be cut out before storing.
        for (std::size_t i = 0; i < ranges.size(); ++i)
            EXPECT_TRUE(got[fmt::format("v/{:05}.mp4", i)] == shared.substr(ranges[i].first, ranges[i].second)) << i;
        EXPECT_EQ(got["v/index.m3u8"].find("BYTERANGE"), std::string::npos) << "the stored copies are the ranges";
        // `at` is now 2,836,000: 1,000 bytes of init section and 2,835,000 of segments. The 2,000
        // on top leave room for the two playlists, but not for another copy of the file.
        EXPECT_LT(stored_len(index(id)), at + 2'000) << "each range stored once, not the whole file per segment";
    }
}

TEST_F(Hls, ResumingOverACutOffLastChunkNeverSealsItTwiceOverOtherBytes) {
    HlsOrigin o;
    auto t = test::publish_title(o, {.segments = 40});

    // A finished download whose end is rewound to the moment after its last chunk was sealed.
    auto rewind = [&](const std::string& id, std::size_t drop_entries) {
        auto f = io::File::open(path(id), O_RDWR);
        ASSERT_TRUE(f);
        const std::uint8_t zero[8] = {};
        // Clears the 8-byte total in the header. The sealed last chunk stays where it is, so
        // sealing other bytes at its number under the same key would break the rule that
        // TearDown() checks.
        ASSERT_TRUE(f->write_at(16, zero));  // no total
        HlsIndex idx = index(id);
        ASSERT_TRUE(idx.complete);
        idx.complete = false;
        // The last files stored leave the index (a checkpoint older than the tail).
        std::vector<std::pair<std::uint64_t, std::string>> order;
        for (const auto& [name, pos] : idx.entries) order.emplace_back(pos.first, name);
        // Sorting through reverse iterators gives descending offsets: order[0] is the entry that
        // lies last, and the loop below drops the `drop_entries` nearest the end.
        std::sort(order.rbegin(), order.rend());
        for (std::size_t i = 0; i < drop_entries; ++i) idx.entries.erase(order[i].second);
        ASSERT_TRUE(write_index(path(id, "idx"), key, idx));
    };
    // What matters is whether the index accounts for the sealed tail. If it does, the download can
    // be finished without fetching files. If it does not, fetching the missing ones again could
    // put different bytes under the same key and chunk number, so everything starts over. Junk
    // after the whole chunks calls for neither: the chunks before it are kept and the run goes on.
    struct Case {
        const char* what;
        std::size_t drop;         // entries the stale index lacks
        bool garbage_tail;        // instead: a torn write past the whole chunks of a paused run
        bool fetches_again;       // every file is asked for again (started over)
    } cases[] = {
        {"the index covers the sealed tail: finished without a segment request", 0, false, false},
        {"the index lacks files of the sealed tail: started over", 3, false, true},
        {"a torn write past the whole chunks: continued after it", 0, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "ep-torn" + std::to_string(n++);
        if (c.garbage_tail) {
            // This case needs an unfinished container, so the run is stopped while segments 030 to
            // 039 are held. The 700 bytes appended afterwards play the part of a write that was
            // cut off.
            o.close_gate([](const std::string& p) { return p.find("seg-03") != std::string::npos; });
            ASSERT_TRUE(start(id, o.url(t.master)));
            ASSERT_TRUE(test::poll_until([&] { return o.count("seg-03") >= 3; }));
            EXPECT_TRUE(vault_cancel(id));
            ASSERT_TRUE(events.wait_end(id));
            o.open_gate();
            auto f = io::File::open(path(id), O_RDWR);
            auto len = f->size();
            const auto junk = test::pattern(700, 5);
            ASSERT_TRUE(f->write_at(*len, junk));
        } else {
            EXPECT_EQ(run(id, o.url(t.master)).back(), "done");
            rewind(id, c.drop);
        }
        // One origin serves all three cases, so the requests of the first run are cleared before
        // the second is counted.
        o.clear_log();
        ASSERT_TRUE(start(id, o.url(t.master)));
        // The rewound cases already have one finish in the log and wait for the second; the
        // stopped one has none yet.
        ASSERT_TRUE(wait_done(id, c.garbage_tail ? 1 : 2));
        // Video and audio segments are named "seg-", subtitle ones "part". Fetching everything
        // takes three tracks of 40 and 30 parts, 150 requests in all.
        const std::size_t segments_asked = o.count("seg-") + o.count("part");
        if (c.garbage_tail)
            EXPECT_GT(segments_asked, 0u);
        else if (c.fetches_again)
            EXPECT_EQ(segments_asked, 3u * 40u + 30u);
        else
            EXPECT_EQ(segments_asked, 0u);
        expect_files(id, o, t);
        EXPECT_TRUE(index(id).complete);
        // Shows that playback accepts the finished container and index too, not just the helpers
        // of this fixture.
        auto handle = test::on_runtime(vault_play(id, "mp4"));
        EXPECT_TRUE(handle) << handle.error();
    }
}

}  // namespace
}  // namespace vault
