// The download task end to end: vault_start against a real origin on 127.0.0.1, the container on
// disk, the events the pages see.
#include <fcntl.h>

#include <fmt/format.h>

#include "harness.hpp"
#include "origin.hpp"
#include "seal_ledger.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/index.hpp"
#include "vault/jobs.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;
using test::Origin;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Runs real downloads with a file-based device key and timings cut to milliseconds. Timings, hold,
// clock shift, job registry and key cache are shared by the whole process, so whatever a test
// changes there has to be put back before the next one.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        test::without_session_bus();
        // A key cached by an earlier test belongs to that test's data directory and would not
        // match the key file made here.
        device_keys().forget();
        saved = timings();
        timings().tick = 10ms;
        timings().stop_poll = 25ms;  // a restart waits up to 40 polls for the old job to leave
        // One second of retry delay lasts a millisecond, so the longest delay of 60 takes 60 ms
        // while the log still gives it in seconds.
        timings().retry_second = 1ms;
        timings().progress_interval = 50ms;
        // A hold left over from another test would pause the first download here.
        set_hold(0);
        auto k = device_key();
        ASSERT_TRUE(k) << k.error();
        key = *k;
    }
    void TearDown() override {
        // No task may outlive its test.
        EXPECT_TRUE(test::poll_until(registry_empty, 5s));
        // Sealing two plaintexts under one key and chunk number would break the encryption.
        // Starting over with changed content therefore needs a new content key, and this check
        // covers that for each test in the fixture.
        EXPECT_EQ(ledger.reused(), 0) << "a (content key, chunk) pair sealed two different plaintexts";
        timings() = saved;
        set_hold(0);
        device_keys().forget();
    }
    static bool registry_empty() {
        // Jobs leave the registry from other threads, so it is read under its lock.
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        return r.jobs.empty();
    }

    // Returns once the job is registered, not when the download ends; tests that act in the middle
    // of a download use this and then wait for events.
    core::CmdResult start(const std::string& id, const std::string& url, std::optional<std::uint64_t> free = std::nullopt,
                          std::optional<std::string> ua = std::nullopt) {
        return test::on_runtime(vault_start(StartSpec{id, url, std::move(ua), free}));
    }
    // Starts and waits for the end; the states seen.
    Strings run(const std::string& id, const std::string& url, std::optional<std::uint64_t> free = std::nullopt,
                std::optional<std::string> ua = std::nullopt) {
        auto r = start(id, url, free, std::move(ua));
        EXPECT_TRUE(r) << r.error();
        EXPECT_TRUE(events.wait_end(id)) << id << " did not end";
        return events.states(id);
    }
    // The files of one download share its id: plim is the container, idx the segment index, src a
    // side file that is gone once the download is finished.
    fs::path path(const std::string& id, const char* ext = "plim") { return home.vault() / (id + "." + ext); }
    // The plaintext of a finished container.
    std::vector<std::uint8_t> stored(const std::string& id) {
        // Reads the container chunk by chunk with the same functions the program uses. A failure
        // is recorded and gives an empty result, so the caller's comparison fails as well.
        auto f = io::File::open(path(id), O_RDONLY);
        EXPECT_TRUE(f);
        if (!f) return {};
        auto h = read_header(*f, key);
        EXPECT_TRUE(h) << h.error();
        if (!h) return {};
        Aead aead(h->content_key);
        std::vector<std::uint8_t> out, sealed(chunk_sealed), plain(chunk_plain);
        // Counts chunks by the total in the header. For 3,000,000 bytes and chunks of 1,048,576 it
        // opens chunks 0, 1 and 2 and stops, as 3 * 1,048,576 is past the end.
        for (std::uint64_t n = 0; n * chunk_plain < h->total; ++n) {
            // The last chunk is shorter than the buffer, so only the bytes really read are passed
            // on to be opened.
            auto got = f->read_at(chunk_offset(n), sealed);
            auto len = open_chunk(aead, n, std::span(sealed).first(*got), plain.data());
            EXPECT_TRUE(len) << len.error();
            if (!len) return {};
            // Only the opened length is copied: in that example the last chunk adds 902,848 bytes,
            // and the rest of the buffer still holds the chunk before.
            out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*len));
        }
        // The exact size shows that nothing from an earlier, longer attempt trails behind the last
        // chunk.
        EXPECT_EQ(fs::file_size(path(id)), finished_size(h->total));
        return out;
    }
    // One entry for each request in order of arrival, so comparing the list checks the number of
    // requests as well.
    static Strings ranges(Origin& o) {
        Strings out;
        for (auto& r : o.requests()) out.push_back(r.range);
        return out;
    }

    test::DataHome home;
    test::EventLog events;
    test::SealLedger ledger;
    Timings saved;
    Key key;
};

TEST_F(Download, ADroppedDownloadResumesFromItsWholeChunks) {
    Origin origin(3'000'000);
    // 2,500,000 bytes hold two whole chunks, 2,097,152 bytes. The 402,848 after them do not fill a
    // chunk and are asked for again.
    origin.push({.drop_after = 2'500'000});
    auto states = run("vod-1", origin.url(), std::nullopt);
    EXPECT_EQ(states, (Strings{"downloading", "retrying", "downloading", "done"}));
    EXPECT_EQ(ranges(origin), (Strings{"", "bytes=2097152-"}));
    auto all = events.all();
    EXPECT_EQ(all.back().name, "qz:vault-done");
    EXPECT_EQ(all.back().num("bytes"), 3'000'000u);
    // The extra 132 bytes are the header and what sealing adds to the three chunks.
    EXPECT_EQ(fs::file_size(path("vod-1")), 3'000'132u);
    // Compared inside EXPECT_TRUE so that a failure does not print millions of bytes.
    EXPECT_TRUE(stored("vod-1") == origin.content());
    EXPECT_FALSE(fs::exists(path("vod-1", "src")));
    EXPECT_FALSE(fs::exists(home.vault() / "downloading"));

    // And it plays back byte for byte through the local server.
    auto handle = test::on_runtime(vault_play("vod-1", "mp4"));
    ASSERT_TRUE(handle) << handle.error();
    const std::string url(handle->as_object().at("url").as_string());
    // The text before the port, scheme and address with its colon, is 17 characters long, so the
    // port runs from there to the next slash and the target starts at that slash.
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
    const std::string target = url.substr(url.find('/', 17));
    auto played = test::raw_request(port, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port));
    EXPECT_EQ(played.status, 200);
    EXPECT_EQ(test::sha256(played.body), test::sha256(origin.content()));
}

TEST_F(Download, TheFingerprintDecidesBetweenResumingAndStartingOver) {
    struct Case {
        const char* what;
        std::optional<std::string> first_etag;  // of the answer that was cut short
        // A changed ETag, a total of 3,000,001 instead of 3,000,000, or a part starting at 0
        // instead of 2,097,152 each rule out appending. The job then retries and asks for the
        // whole file. A server that ignores the range already sends the whole file, so that answer
        // is used from its first byte and no third request is needed.
        Origin::Fault second;                   // the answer to the resumed request
        Strings ranges;
        Strings states;
        // Tells which content must be in the container, so a mix of old chunks and new bytes fails
        // even if the states and ranges are right.
        std::uint32_t version = 0;  // the version of the source stored in the end
    };
    const Strings resumed = {"downloading", "retrying", "downloading", "done"};
    const Strings restarted = {"downloading", "retrying", "downloading", "retrying", "downloading", "done"};
    // The answers after the second are the new version where the source changed.
    const Case cases[] = {
        {"unchanged", std::nullopt, {}, {"", "bytes=2097152-"}, resumed},
        {"ETag changed", std::nullopt, {.etag = "\"v2\"", .variant = 1}, {"", "bytes=2097152-", ""}, restarted, 1},
        {"size changed", std::nullopt, {.range_reply = "bytes 2097152-2999999/3000001", .variant = 1},
         {"", "bytes=2097152-", ""}, restarted, 1},
        {"range ignored", std::nullopt, {.ignore_range = true, .variant = 1}, {"", "bytes=2097152-"}, resumed, 1},
        {"another part sent", std::nullopt, {.range_reply = "bytes 0-902847/3000000"}, {"", "bytes=2097152-", ""}, restarted},
        {"an empty ETag matches", "", {.etag = "\"late\""}, {"", "bytes=2097152-"}, resumed},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Finished containers of earlier rounds stay in the same vault, so each case needs an id
        // of its own.
        const std::string id = "vod-f" + std::to_string(n++);
        Origin origin(3'000'000);
        // Answers are used in the order they are pushed: the cut one, the one to the resumed
        // request, then the one for a full restart. Cases that resume never reach the third.
        origin.push({.drop_after = 2'500'000, .etag = c.first_etag});
        origin.push(c.second);
        Origin::Fault later;
        later.variant = c.version;
        origin.push(later);
        EXPECT_EQ(run(id, origin.url()), c.states);
        EXPECT_EQ(ranges(origin), c.ranges);
        EXPECT_TRUE(stored(id) == origin.content(c.version));
    }
}

TEST_F(Download, RetriesAndHowFailuresReachThePage) {
    test::LogCapture log;
    Origin origin(1000);
    // One first attempt and eight retries use up the nine refusals. A tenth request would succeed,
    // so ending in an error shows that the limit is eight.
    for (int i = 0; i < 9; ++i) origin.push({.status = 503});
    auto states = run("vod-503", origin.url());
    Strings want = {"downloading"};
    for (int i = 0; i < 8; ++i) {
        want.push_back("retrying");
        want.push_back("downloading");
    }
    want.push_back("error:network:the server answered 503");
    EXPECT_EQ(states, want);
    int k = 1;
    // The delay doubles from 2 and is capped: after 32 would come 64, which becomes 60 and stays
    // there.
    for (int delay : {2, 4, 8, 16, 32, 60, 60, 60})
        EXPECT_TRUE(log.contains(fmt::format("[vault] vod-503: retry {} in {}s at 0 bytes: the server answered 503", k++, delay)))
            << delay;
    EXPECT_TRUE(log.contains("[vault] vod-503: failed: the server answered 503"));

    // Each case ends on its first answer. The free space is compared with the size of the source
    // alone: 999 is too little for 1000 bytes and 1000 is enough, although the container is
    // somewhat larger. A 403 counts as unavailable here because its body says nothing about
    // connections.
    struct Case {
        const char* what;
        Origin::Fault fault;
        std::optional<std::uint64_t> free;
        std::string end;
    } cases[] = {
        {"404", {.status = 404}, std::nullopt, "error:unavailable:the server answered 404"},
        {"403 without a word on connections", {.status = 403, .body = "forbidden"}, std::nullopt,
         "error:unavailable:the server answered 403"},
        {"more than the free space", {}, 999, "error:disk:DISK_FULL"},
        {"exactly the free space", {}, 1000, "done"},
        {"a DASH manifest", {.content_type = "application/dash+xml"}, std::nullopt, "error:unavailable:PLAYLIST_NOT_A_FILE"},
        {"an HLS playlist without segments: stored as its two playlists",
         {.status = 200, .body = "\n#EXTM3U\n#EXT-X-VERSION:3\n", .content_type = "application/vnd.apple.mpegurl"},
         std::nullopt, "done"},
        {"a redirect to a local file", {.status = 302, .location = "file:///etc/passwd"}, std::nullopt, ""},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Origin o(1000);
        // Only the first answer is faulty. A wrong retry would get the good file and end in done,
        // which the checks below would notice.
        o.push(c.fault);
        const std::string id = "vod-c" + std::to_string(n++);
        auto states = run(id, o.url(), c.free);
        ASSERT_FALSE(states.empty());
        // For the redirect the wording of the error is left open; it must be an error and must
        // come without a retry.
        if (c.end.empty()) {
            EXPECT_EQ(states.back().rfind("error:", 0), 0u) << states.back();
            EXPECT_EQ(std::count(states.begin(), states.end(), "retrying"), 0);
        } else {
            EXPECT_EQ(states.back(), c.end);
        }
        EXPECT_EQ(o.requests().size(), 1u) << "failures that retrying cannot mend are not retried";
        // A manifest is refused without leaving a container behind.
        if (c.end.find("PLAYLIST_NOT_A_FILE") != std::string::npos) {
            EXPECT_FALSE(fs::exists(path(id)));
        }
    }
    // An address or a user agent no request can carry: the error, and nothing on disk.
    auto file = run("vod-file", "file:///etc/passwd");
    EXPECT_EQ(file, (Strings{"downloading", "error:other:cannot download from this address: url must be http or https"}));
    EXPECT_FALSE(fs::exists(path("vod-file")));
    // The line break inside the value would end the header and begin another one, so the request
    // is refused before it is sent and the port does not matter.
    auto agent = run("vod-agent", "http://127.0.0.1:9/x.mp4", std::nullopt, std::string("Plim\r\nX-Injected: 1"));
    EXPECT_EQ(agent, (Strings{"downloading", "error:other:cannot download from this address: invalid value for header \"User-Agent\""}));
    EXPECT_FALSE(fs::exists(path("vod-agent")));
}

TEST_F(Download, AnUnreachableSourceGoesOfflineAndKeepsTryingUntilCancelled) {
    std::uint16_t closed_port;
    {
        // The origin lives only in this block. Once it is gone its port is closed, and connecting
        // to it fails at once.
        Origin gone(1);
        closed_port = gone.port();
    }
    ASSERT_TRUE(start("vod-off", "http://127.0.0.1:" + std::to_string(closed_port) + "/x.mp4"));
    // Waiting for the second offline shows that the job tried again after the first.
    ASSERT_TRUE(events.wait_state("vod-off", "offline", 2));
    EXPECT_TRUE(vault_cancel("vod-off"));
    ASSERT_TRUE(events.wait_end("vod-off"));
    auto states = events.states("vod-off");
    // The first eight failures are reported as retrying and later ones as offline. A server that
    // answers 503 ends in an error at that point; an unreachable one does not.
    EXPECT_EQ(std::count(states.begin(), states.end(), "retrying"), 8);
    EXPECT_EQ(states.back(), "stopped");
    EXPECT_TRUE(fs::exists(path("vod-off")));  // resumable
}

TEST_F(Download, AConnectionLimitHoldsEveryDownloadForAMinute) {
    struct Case {
        Origin::Fault fault;
    } cases[] = {{{.status = 429}}, {{.status = 458}}, {{.status = 509}}, {{.status = 403, .body = "Too Many Connections"}}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.fault.status);
        Origin o(1000);
        // The limit is answered once; the request after the hold gets the file.
        o.push(c.fault);
        const std::string id = "vod-h" + std::to_string(n++);
        ASSERT_TRUE(start(id, o.url()));
        ASSERT_TRUE(events.wait_state(id, "paused"));
        const auto deadline = hold_until_ms().load();
        // The deadline is a point on the program's own clock. The two seconds of tolerance cover
        // the time between setting it and reading it here.
        EXPECT_NEAR(static_cast<double>(deadline), static_cast<double>(now_ms() + 60'000), 2'000.0);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(o.requests().size(), 1u) << "nothing is asked while the hold lasts";
        // One millisecond past the 60,000 of the hold, so the job sees the deadline as over
        // without a real wait.
        shift_clock_ms(60'001);  // the minute passes
        ASSERT_TRUE(events.wait_end(id));
        shift_clock_ms(-60'001);
        EXPECT_EQ(events.states(id), (Strings{"downloading", "paused", "downloading", "done"}));
        // Shifting the clock back puts the deadline in the future again, and the next case would
        // start paused without this.
        set_hold(0);
    }
}

TEST_F(Download, OneDownloadAtATimeInTheOrderOfStarting) {
    Origin slow(3'000'000);
    // The connection stays open and silent after 100,000 bytes, so vod-a keeps its turn until it
    // is cancelled.
    slow.push({.drop_after = 100'000, .stall = true});
    Origin fast(1000);
    ASSERT_TRUE(start("vod-a", slow.url()));
    // Makes sure vod-a has the turn before vod-b is started, which fixes the order the test relies
    // on.
    ASSERT_TRUE(events.wait_state("vod-a", "downloading"));
    ASSERT_TRUE(start("vod-b", fast.url()));
    ASSERT_TRUE(events.wait_state("vod-b", "queued"));
    // A second start of a running id changes nothing.
    ASSERT_TRUE(start("vod-a", slow.url()));
    // Gives a wrongly started vod-b time to send its request before the count is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fast.requests().size(), 0u);
    EXPECT_TRUE(vault_cancel("vod-a"));
    ASSERT_TRUE(events.wait_end("vod-a"));
    ASSERT_TRUE(events.wait_end("vod-b"));
    // The second start shows up neither as a new state here nor as a second request below.
    EXPECT_EQ(events.states("vod-a"), (Strings{"downloading", "stopped"}));
    EXPECT_EQ(events.states("vod-b"), (Strings{"queued", "downloading", "done"}));
    EXPECT_EQ(slow.requests().size(), 1u);
}

TEST_F(Download, CancelThenStartOfTheSameIdResumesInANewJob) {
    Origin origin(3'000'000);
    // The first answer delivers two whole chunks and part of a third, then goes silent, so the job
    // is still running when it is cancelled.
    origin.push({.drop_after = 2'500'000, .stall = true});
    ASSERT_TRUE(start("vod-r", origin.url()));
    // Wait until two whole chunks are on disk.
    ASSERT_TRUE(test::poll_until([&] { return fs::exists(path("vod-r")) && fs::file_size(path("vod-r")) >= chunk_offset(2); }));
    EXPECT_TRUE(vault_cancel("vod-r"));
    // Two jobs must not write the same container. At 25 ms a poll, the wait for the old one can
    // last up to a second.
    ASSERT_TRUE(start("vod-r", origin.url()));  // waits for the old job to leave, then registers anew
    // The stopped state of the first job is already an end, so waiting for any end could return
    // too early. Only the second job sends a done event.
    ASSERT_TRUE(events.wait([](const std::vector<test::Event>& evs) {
        return std::count_if(evs.begin(), evs.end(), [](auto& e) { return e.name == "qz:vault-done"; }) == 1;
    }));
    EXPECT_EQ(events.states("vod-r"), (Strings{"downloading", "stopped", "downloading", "done"}));
    // A cancelled download resumes like a dropped one, from the end of its second chunk.
    EXPECT_EQ(ranges(origin), (Strings{"", "bytes=2097152-"}));
    EXPECT_TRUE(stored("vod-r") == origin.content());
}

TEST_F(Download, StopAndHoldInterruptASilentBodyWithinATick) {
    struct Case {
        const char* what;
        // The cancel action names vod-s0 outright, so that case has to stay first in the table.
        std::function<void()> act;
        Strings states;
    } cases[] = {
        {"cancel", [] { (void)vault_cancel("vod-s0"); }, {"downloading", "stopped"}},
        {"hold", [] { (void)vault_hold(20); }, {"downloading", "paused", "downloading", "done"}},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "vod-s" + std::to_string(n++);
        Origin o(3'000'000);
        o.push({.drop_after = 10'000, .stall = true});
        ASSERT_TRUE(start(id, o.url()));
        // The action must hit a job that is reading a body; before the request arrives it would
        // test a different wait.
        ASSERT_TRUE(test::poll_until([&] { return o.requests().size() == 1; }));
        std::this_thread::sleep_for(30ms);  // the body has gone silent
        const auto t0 = std::chrono::steady_clock::now();
        c.act();
        // The second state of each case is the one the action has to bring about, stopped or
        // paused.
        ASSERT_TRUE(events.wait_state(id, c.states[1]));
        // The job looks for a stop or a hold every 10 ms even when no data arrives. Half a second
        // leaves room for a slow machine but would catch a job that waits for the next bytes.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
        (void)vault_hold(0);
        ASSERT_TRUE(events.wait_end(id));
        EXPECT_EQ(events.states(id), c.states);
        // Neither a stop nor a hold deletes the container.
        EXPECT_TRUE(fs::exists(path(id)));
    }
}

TEST_F(Download, RemovingARunningDownloadStopsItAndLeavesNothing) {
    Origin o(3'000'000);
    o.push({.drop_after = 1'500'000, .stall = true});
    ASSERT_TRUE(start("vod-rm", o.url()));
    // Waits until the side file exists and the container has grown past its header, so the removal
    // has both kinds of file to delete while the job is still writing.
    ASSERT_TRUE(test::poll_until([&] { return fs::exists(path("vod-rm", "src")) && fs::file_size(path("vod-rm")) > header_len; }));
    auto r = test::on_runtime(vault_remove("vod-rm"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(registry_empty()) << "the removal waits for the job to leave";
    ASSERT_TRUE(events.wait_end("vod-rm"));
    EXPECT_EQ(events.states("vod-rm"), (Strings{"downloading", "stopped"}));
    // A plain download makes no idx file, but the removal has to leave none of the three in any
    // case.
    for (const char* ext : {"plim", "idx", "src"}) EXPECT_FALSE(fs::exists(path("vod-rm", ext))) << ext;
    EXPECT_FALSE(fs::exists(home.vault() / "downloading"));
}

TEST_F(Download, AHoldAlreadySetPausesBeforeAnythingIsAsked) {
    Origin o(1000);
    (void)vault_hold(20);
    ASSERT_TRUE(start("vod-p", o.url()));
    ASSERT_TRUE(events.wait_state("vod-p", "paused"));
    // The hold is looked at before the first request and before the container is created, so a
    // paused start leaves no trace in either place.
    EXPECT_EQ(o.requests().size(), 0u);
    EXPECT_FALSE(fs::exists(path("vod-p")));
    (void)vault_hold(0);
    ASSERT_TRUE(events.wait_end("vod-p"));
    EXPECT_EQ(events.states("vod-p"), (Strings{"downloading", "paused", "downloading", "done"}));
}

TEST_F(Download, CancelBeforeTheTurnEndsWithoutDownloading) {
    Origin slow(3'000'000);
    // Only vod-first takes this answer. vod-second shares the origin but must be gone before it
    // asks for anything.
    slow.push({.drop_after = 1000, .stall = true});
    ASSERT_TRUE(start("vod-first", slow.url()));
    ASSERT_TRUE(start("vod-second", slow.url()));
    ASSERT_TRUE(events.wait_state("vod-second", "queued"));
    EXPECT_TRUE(vault_cancel("vod-second"));
    ASSERT_TRUE(events.wait_end("vod-second"));
    // No downloading state in between: the job is told to stop while it waits for its turn.
    EXPECT_EQ(events.states("vod-second"), (Strings{"queued", "stopped"}));
    // The stalled body would never end by itself, and the registry would not be empty when the
    // fixture checks it.
    EXPECT_TRUE(vault_cancel("vod-first"));
    ASSERT_TRUE(events.wait_end("vod-first"));
}

TEST_F(Download, ContainersAlreadyOnDiskAreFinishedWithoutAsking) {
    Origin o(1000);
    // Finished: total in the header.
    {
        auto f = io::File::open(path("vod-done"), O_RDWR | O_CREAT, 0644);
        // The container is written with the fixture's key, the same one the job will use to open
        // the header.
        auto w = Writer::create(std::move(*f), key);
        ASSERT_TRUE(w->absorb(test::pattern(5'000'000)));
        // 5,000,000 bytes are four whole chunks and 805,696 more; absorb seals whole chunks, and
        // this call seals the rest.
        ASSERT_TRUE(w->flush_tail());
        ASSERT_TRUE(w->finalise(5'000'000));
    }
    // Complete index, total never stored.
    {
        auto f = io::File::open(path("ep-idx"), O_RDWR | O_CREAT, 0644);
        auto w = Writer::create(std::move(*f), key);
        // Exactly seven chunks of 1,048,576, so no tail is left to flush.
        ASSERT_TRUE(w->absorb(test::pattern(7'340'032)));
        HlsIndex idx;
        idx.entries["master.m3u8"] = {0, 400};
        // An entry is an offset and a length. This one starts where the playlist ends, and 400 +
        // 7,339,632 is the 7,340,032 bytes stored above.
        idx.entries["v/0.ts"] = {400, 7'339'632};
        // A complete index lets the job work out the missing total and finish without the network.
        idx.complete = true;
        ASSERT_TRUE(write_index(path("ep-idx", "idx"), key, idx));
    }
    test::write_text(path("vod-short"), std::string(50, 'x'));
    EXPECT_EQ(run("vod-done", o.url()), (Strings{"downloading", "done"}));
    EXPECT_EQ(run("ep-idx", o.url()), (Strings{"downloading", "done"}));
    // A container too short to read is reported and not quietly downloaded again over the old
    // file.
    EXPECT_EQ(run("vod-short", o.url()), (Strings{"downloading", "error:other:truncated container"}));
    EXPECT_EQ(o.requests().size(), 0u);
    // Collected by id, so the failed container must be absent and each finished one must report
    // its own size.
    std::map<std::string, std::uint64_t> done;
    for (auto& e : events.all())
        if (e.name == "qz:vault-done") done[e.id()] = e.num("bytes");
    EXPECT_EQ(done, (std::map<std::string, std::uint64_t>{{"vod-done", 5'000'000}, {"ep-idx", 7'340'032}}));
    // stored goes by the total in the header, so this also shows that the job wrote the total that
    // was missing.
    EXPECT_EQ(stored("ep-idx").size(), 7'340'032u);
}

TEST_F(Download, APlainAnswerToAPlaylistAddressDropsTheStaleIndex) {
    Origin o(2'500'000);
    // An earlier segmented attempt left an index and two chunks of other bytes.
    {
        auto f = io::File::open(path("ep-9"), O_RDWR | O_CREAT, 0644);
        auto w = Writer::create(std::move(*f), key);
        // Two whole chunks are just what a plain resume would build on. If they were kept, the
        // next request would ask from 2,097,152.
        ASSERT_TRUE(w->absorb(test::pattern(2 * chunk_plain)));
        HlsIndex idx;
        // The index is not marked complete, so the job cannot finish from disk and has to ask the
        // server.
        idx.entries["master.m3u8"] = {0, 100};
        ASSERT_TRUE(write_index(path("ep-9", "idx"), key, idx));
    }
    // The playlist address leads to a plain file.
    o.push({.status = 302, .location = o.url("/film.mp4")});
    // The extension is in capitals and followed by a query, and the address must still be taken
    // for a playlist.
    EXPECT_EQ(run("ep-9", o.url("/show/index.M3U8?token=1")), (Strings{"downloading", "done"}));
    // One request for the playlist address and one for the film it leads to, neither asking for a
    // range, so the old chunks are not continued.
    EXPECT_EQ(ranges(o), (Strings{"", ""}));
    EXPECT_FALSE(fs::exists(path("ep-9", "idx")));
    EXPECT_TRUE(stored("ep-9") == o.content());
}

TEST_F(Download, ProgressIsThrottledWhileTheBodyArrives) {
    Origin o(1'600'000);
    o.push({.pace = 10ms});  // 25 blocks of 64 KiB over about 250 ms
    // Taken before the start, so the time up to the done event is never shorter than the download
    // itself and the upper limit below stays fair.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run("vod-pr", o.url(), std::nullopt, "TestAgent/1"), (Strings{"downloading", "done"}));
    std::vector<test::Event> progress;
    std::chrono::steady_clock::time_point done_at;
    for (auto& e : events.all()) {
        if (e.id() != "vod-pr") continue;
        if (e.name == "qz:vault-progress") progress.push_back(e);
        if (e.name == "qz:vault-done") done_at = e.at;
    }
    // Also guards the calls to front and back below, which need at least one event.
    ASSERT_GE(progress.size(), 3u);
    // At most one event per whole interval, and one to spare: a download of 260 ms with an
    // interval of 50 ms may send 260 / 50 = 5, plus 1, so 6.
    EXPECT_LE(progress.size(), static_cast<std::size_t>((done_at - t0) / timings().progress_interval) + 1);
    EXPECT_GE(progress.front().at - t0, timings().progress_interval);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        // Times are taken when an event is recorded, so two may lie slightly closer together than
        // they were sent; one millisecond is allowed for that.
        EXPECT_GE(progress[i].at - progress[i - 1].at, timings().progress_interval - 1ms);
        EXPECT_GE(progress[i].num("bytes"), progress[i - 1].num("bytes"));
    }
    for (auto& e : progress) EXPECT_EQ(e.num("total"), 1'600'000u);
    // No progress may follow the done event, or a page would show a finished download as running.
    EXPECT_LT(progress.back().at, done_at);
    EXPECT_EQ(o.requests().at(0).user_agent, "TestAgent/1");
}

}  // namespace
}  // namespace vault
