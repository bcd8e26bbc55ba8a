// The remux proxy end to end: real ffmpeg, a Beast origin on loopback that serves byte ranges and
// requires an Authorization, and players reading "/live" over HTTP. Times are scaled down.
#include "vod_audio_proxy/commands.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "core/log.hpp"
#include "vod_audio_proxy/state.hpp"
#include "vod_audio_proxy/support.hpp"

namespace {

using namespace remuxtest;
using testutil::Origin;

// Routes built with this value demand it, registrations pass it on, and the header checks compare
// what the origin saw against the same string.
const std::string kAuth = "Bearer s3cret";
const std::string kAgent = "PlimTest/2";

// Each test gets its own proxy state with shortened limits. Tests that need other limits change
// `timings` before they register a session, and TearDown checks that no child process outlives the
// test.
class Remux : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = vod_audio_proxy::make_state();
        // One fixed candidate keeps the converter lookup predictable.
        // RegistrationChecksAndWhatAFailureLeaves swaps in an empty list later to make the lookup
        // fail.
        state_->candidates = [] { return std::vector<std::string>{"ffmpeg"}; };
        state_->timings.first_output = 15s;
        // A plain number of seconds, unlike the durations around it. The 2500 ms pauses in the
        // tests are chosen to outlast it, so raising it would make them prove nothing about
        // stalls.
        state_->timings.stall_seconds = 2;
        state_->timings.stall_poll = 100ms;
        state_->timings.client_limit = 3s;
        (void)film();
    }
    // Shutdown has to come first, or a converter still at work would count as left behind. One
    // test has already called shutdown itself by now, so a second call on an emptied state must
    // work too.
    void TearDown() override {
        vod_audio_proxy::shutdown(*state_);
        EXPECT_TRUE(testutil::no_children_within()) << "a converter was left behind";
    }

    // Runs the registration to its end and hands back the result unchecked, since some tests
    // expect an error. The defaults copy track 1, the mono AAC one, from the beginning.
    core::CmdResult reg(const std::string& url, std::optional<std::string> ua, std::optional<std::string> auth,
                        std::uint32_t index = 1, double start = 0, bool transcode = false,
                        std::optional<std::string> ffmpeg = std::nullopt) {
        vod_audio_proxy::RemuxRequest r;
        r.url = url;
        r.user_agent = std::move(ua);
        r.authorization = std::move(auth);
        r.audio_stream_index = index;
        r.start_seconds = start;
        r.transcode_audio = transcode;
        r.ffmpeg_path = std::move(ffmpeg);
        return testutil::run(vod_audio_proxy::register_vod_audio_remux(*state_, std::move(r)));
    }
    // Success with a JSON null is expected even for an id that was never registered. The ASSERT
    // leaves just this helper, which is enough to keep an error result from being dereferenced.
    void unreg(const std::string& id) {
        auto r = testutil::run(vod_audio_proxy::unregister_vod_audio_remux(*state_, id));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->is_null());
    }

    std::shared_ptr<vod_audio_proxy::VodAudioProxyState> state_;
};

// Both helpers read the result without checking it, so a caller must first assert that the
// registration succeeded.
std::string id_of(const core::CmdResult& r) { return std::string(r->at("sessionId").as_string()); }
std::string url_of(const core::CmdResult& r) { return std::string(r->at("playbackUrl").as_string()); }

// The sum covers all ranges since the route was made, not one session's. Callers that reuse a
// route therefore take a figure beforehand and compare against it.
std::uint64_t total_served(Served& served) {
    std::lock_guard lk(served.mu);
    std::uint64_t t = 0;
    for (auto& [r, n] : served.bytes_by_range) t += n;
    return t;
}

// Waits until more than `since` was served and then nothing more for `quiet` (the converter is held
// back by its player).
void wait_until_still(Served& served, std::uint64_t since, std::chrono::milliseconds quiet) {
    auto last = total_served(served);
    auto still_since = std::chrono::steady_clock::now();
    // A ceiling for the whole wait, so that an origin that keeps sending cannot hang the test.
    auto end = still_since + 20s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        auto now = total_served(served);
        // Any progress restarts the quiet period. With `since` 1000 and `quiet` 400 ms, a total
        // stuck at 1000 does not count as still, because nothing new was served; a total of 5000
        // does once it has stood unchanged for more than 400 ms.
        if (now != last) {
            last = now;
            still_since = std::chrono::steady_clock::now();
        } else if (now > since && std::chrono::steady_clock::now() - still_since > quiet) {
            return;
        }
    }
    // This failure is not fatal: the caller runs on, and its later checks show what state the
    // transfer was in.
    ADD_FAILURE() << "the origin never went still";
}

TEST_F(Remux, SeekAndAudioTrackThroughTheForwardRoute) {
    Events events;
    auto film_route = FileRoute::serving(&film(), kAuth);
    RemoteOrigin o({{"/movie/u/p/1.mkv", film_route.fn()}});
    // The copying session has played to its end before the transcoding one is registered, so
    // replacing it cuts nothing short.
    for (bool transcode : {false, true}) {
        auto r = reg(o.remote_url("/movie/u/p/1.mkv"), kAgent, kAuth, 1, 30, transcode);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(id_of(r).size(), 32u);
        // The port is read from the URL under test, so this pins the URL's form and leaves the
        // port number open.
        EXPECT_EQ(url_of(r), "http://127.0.0.1:" + std::to_string(port_of(url_of(r))) + "/live/" + id_of(r));
        Player p(url_of(r));
        ASSERT_TRUE(p.wait_ended(30s));
        EXPECT_TRUE(p.ended_cleanly()) << "a clean converter exit ends the answer normally";
        EXPECT_EQ(p.status(), 200);
        auto streams = probe(p.body());
        EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
        // Track 1 is mono AAC (track 0 is AC-3 5.1): copied it stays mono, transcoded it is stereo.
        EXPECT_NE(streams.find(transcode ? "codec_name=aac|channels=2" : "codec_name=aac|channels=1"), std::string::npos) << streams;
        // Track 0 must not slip in beside the chosen track, which the search for AAC alone would
        // not notice.
        EXPECT_EQ(streams.find("ac3"), std::string::npos) << streams;
        const double d = duration_of(streams);
        // From 30 s of a 40 s film about 10 s remain. The bounds of 8 and 12.5 leave room for a
        // start somewhat off the requested second, yet rule out a converter that ignored it and
        // made 40 s.
        EXPECT_GT(d, 8) << "started near 30 s of 40";
        EXPECT_LT(d, 12.5);
        // Just the copied output is compared byte for byte; the transcoded one is judged by its
        // codec, channels and length. EXPECT_TRUE around the comparison keeps a mismatch from
        // printing whole films.
        if (!transcode) {
            EXPECT_TRUE(p.body() == reference_output(1, false, 30)) << "exactly what ffmpeg makes of the file";
        }
    }
    EXPECT_TRUE(events.all().empty());

    auto seen = o.seen();
    // Two sessions with two requests each give at least 4.
    ASSERT_GE(seen.size(), 4u) << "a head read and a seek per session";
    bool seeked = false;
    for (auto& s : seen) {
        EXPECT_EQ(s.header("user-agent"), kAgent);
        EXPECT_EQ(s.header("authorization"), kAuth);
        EXPECT_FALSE(s.header("icy-metadata")) << "the converter's own headers stay on loopback";
        // "Lavf" is how ffmpeg's HTTP client names itself. Looking through all values also catches
        // it under a header other than User-Agent.
        for (auto& [k, v] : s.headers) EXPECT_EQ(v.find("Lavf"), std::string::npos) << k << ": " << v;
        auto range = s.header("range");
        // Fatal, because the range is dereferenced right below.
        ASSERT_TRUE(range);
        EXPECT_EQ(range->rfind("bytes=", 0), 0u) << *range;
        // A request from byte 0 is the opening read. A different start shows that the converter's
        // own seek was passed on and not answered from a transfer begun at 0.
        if (*range != "bytes=0-") seeked = true;
    }
    EXPECT_TRUE(seeked) << "ffmpeg's own Range values reach the origin";
}

// Talks to the forward route with hand-written requests while the session's converter uses the
// same route, so the origin's record mixes both and has to be filtered before it is checked.
TEST_F(Remux, ForwardRouteAnswers) {
    auto logs = dir() / "logs";
    // The log goes to a directory of this test, which lets the end of the test read back exactly
    // what the proxy wrote.
    core::log::init({logs, "forward", "forward-dated", 50'000'000, false});
    auto guarded = FileRoute::serving(&film(), kAuth);
    auto open = FileRoute::serving(&film());
    RemoteOrigin o({{"/movie/u/p/1.mkv", guarded.fn()}, {"/open/1.mkv", open.fn()}});
    auto a = reg(o.remote_url("/movie/u/p/1.mkv"), kAgent, kAuth);
    ASSERT_TRUE(a) << a.error();
    const auto port = port_of(url_of(a));
    // One session id opens two paths: "/live/" for the player and "/forward/" for the converter's
    // input.
    const std::string fwd = "/forward/" + id_of(a) + "/stream";
    const auto size = film().size();

    // The three headers after Range are bait. None of them may reach the origin, which the loop
    // over `mine` checks further down.
    auto ranged = get(port, fwd, "Range: bytes=1000-\r\nUser-Agent: Lavf/59\r\nIcy-MetaData: 1\r\nCookie: c=1\r\n");
    EXPECT_EQ(testutil::status_of(ranged), 206);
    auto names = header_names(ranged);
    // The remaining names are compared as an exact list, order included, so an additional upstream
    // header that leaks through fails the test.
    std::erase(names, "connection");
    EXPECT_EQ(names, (std::vector<std::string>{"content-type", "content-length", "content-range", "accept-ranges"})) << ranged.substr(0, 400);
    EXPECT_NE(ranged.find("content-range: bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size)), std::string::npos);
    EXPECT_TRUE(body_of(ranged) == film().substr(1000)) << "body of " << body_of(ranged).size() << " bytes";

    auto head = get(port, fwd, "", "HEAD");
    EXPECT_EQ(testutil::status_of(head), 200);
    EXPECT_NE(head.find("content-length: " + std::to_string(size)), std::string::npos) << head;
    EXPECT_TRUE(body_of(head).empty());

    // The last valid offset is size - 1, so a start at size + 5 cannot be satisfied.
    auto beyond = get(port, fwd, "Range: bytes=" + std::to_string(size + 5) + "-\r\n");
    EXPECT_EQ(testutil::status_of(beyond), 416) << "upstream error statuses pass through";
    EXPECT_NE(beyond.find("content-range: bytes */" + std::to_string(size)), std::string::npos);

    const std::pair<std::string, std::string> refused[] = {
        {"GET /forward/0123456789abcdef0123456789abcdef/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n", "404 unknown session"},
        {"GET " + fwd + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n", "403 forbidden"},
        {"GET /forward/nobody/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n", "403 forbidden"},
        {"GET /live/" + id_of(a) + " HTTP/1.1\r\n", "403 forbidden"},
    };
    for (auto& [req, expect] : refused) {
        // The table's requests stop after their own headers; the blank line that ends them is
        // added here.
        auto ans = testutil::raw_http(port, req + "Connection: close\r\n\r\n");
        EXPECT_EQ(std::to_string(testutil::status_of(ans)) + " " + body_of(ans), expect) << req;
        EXPECT_NE(ans.find("access-control-allow-origin: *"), std::string::npos) << req;
    }

    std::vector<testutil::Seen> mine;
    // The converter reads from the same origin at the same time. The odd start 1000 and the HEAD
    // method pick out the two requests sent above.
    for (auto& s : o.seen())
        if (s.header("range") == "bytes=1000-" || s.method == "HEAD") mine.push_back(s);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].method, "GET");
    EXPECT_EQ(mine[1].method, "HEAD") << "a HEAD goes upstream as a HEAD, no body is fetched";
    for (auto& s : mine) {
        EXPECT_EQ(s.header("user-agent"), kAgent);
        EXPECT_EQ(s.header("authorization"), kAuth);
        EXPECT_FALSE(s.header("icy-metadata"));
        EXPECT_FALSE(s.header("cookie"));
    }

    // Without credentials nothing of the kind goes upstream; the replaced session's token is gone.
    auto b = reg(o.remote_url("/open/1.mkv"), std::nullopt, std::nullopt);
    ASSERT_TRUE(b);
    // This registration also ends session `a`, whose id is still part of `fwd`, so the next
    // request asks for a replaced session.
    EXPECT_EQ(port_of(url_of(b)), port) << "one server for every session";
    EXPECT_EQ(body_of(get(port, fwd)), "unknown session");
    // Both ends of a range are inclusive, so 0-99 is 100 bytes.
    auto part = get(port, "/forward/" + id_of(b) + "/stream", "Range: bytes=0-99\r\n");
    EXPECT_EQ(body_of(part), film().substr(0, 100));
    for (auto& s : o.seen()) {
        // Requests of session `a` carry both headers by right, so they are left out.
        if (s.target != "/open/1.mkv") continue;
        EXPECT_FALSE(s.header("authorization"));
        EXPECT_FALSE(s.header("user-agent"));
    }

    // An unreachable upstream: 502, and the log names neither the path nor its credentials.
    auto c = reg("http://127.0.0.2:1/movie/secretuser/secretpass/9.mkv", kAgent, kAuth);
    // Registration succeeds without contacting the upstream; the failure appears when the stream
    // is requested.
    ASSERT_TRUE(c);
    auto bad = get(port, "/forward/" + id_of(c) + "/stream");
    EXPECT_EQ(testutil::status_of(bad), 502);
    EXPECT_EQ(body_of(bad), "upstream request failed");
    EXPECT_NE(bad.find("access-control-allow-origin: *"), std::string::npos);
    // The log is closed before it is read, so the file holds everything written so far.
    core::log::shutdown();
    auto log = read_file(logs / "forward.log");
    // This check gives the next two their worth: an empty log would pass both.
    EXPECT_NE(log.find("[vod-audio-proxy] upstream request failed: "), std::string::npos) << log;
    EXPECT_EQ(log.find("secretpass"), std::string::npos) << log;
    EXPECT_EQ(log.find("/movie/"), std::string::npos) << log;
}

// The body is 1 GiB, far more than the buffers on the way can hold, so a transfer that ignored its
// reader's departure would show up in the byte count.
TEST_F(Remux, ADepartingReaderStopsTheUpstreamTransfer) {
    auto big = FileRoute::generated(1ull << 30);
    RemoteOrigin o({{"/big", big.fn()}});
    auto r = reg(o.remote_url("/big"), kAgent, kAuth);
    ASSERT_TRUE(r);
    const auto port = port_of(url_of(r));
    const std::string fwd = "/forward/" + id_of(r) + "/stream";

    // A reader that takes 256 KiB and leaves.
    {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        // The start at byte 7 labels this transfer. The origin counts bytes by range, which keeps
        // it apart from the converter's own reads of the same path.
        asio::write(s, asio::buffer("GET " + fwd + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nRange: bytes=7-\r\n\r\n"));
        // Once these bytes are read the scope ends and the socket closes with the rest of the body
        // unread.
        std::vector<char> buf(256 * 1024);
        asio::read(s, asio::buffer(buf));
    }
    // The origin sends the transfer's body until it notices the connection is gone, and that body
    // is its only one for this range: once it is closed, nothing more can be served.
    ASSERT_TRUE(big.served->wait_closed("bytes=7-", 30s)) << "the upstream transfer ended with its reader";
    // 64 MiB leaves ample room for data already buffered, yet is a sixteenth of the body.
    EXPECT_LT(big.served->bytes("bytes=7-"), 64ull << 20) << "nothing drained beyond what was in flight";

    // Byte 8 gives this request a counter of its own. The length still describes the body a GET
    // would bring, size - 8, while no body byte may be served.
    auto head = get(port, fwd, "Range: bytes=8-\r\n", "HEAD");
    EXPECT_EQ(testutil::status_of(head), 206);
    EXPECT_NE(head.find("content-length: " + std::to_string(big.size - 8)), std::string::npos) << head;
    EXPECT_EQ(big.served->bytes("bytes=8-"), 0u);
    bool head_upstream = false;
    for (auto& s : o.seen()) head_upstream |= s.method == "HEAD";
    EXPECT_TRUE(head_upstream);
    unreg(id_of(r));
    // The converter's own transfer may need a moment to close after the session is gone; this
    // allows 100 x 50 ms, or 5 s.
    for (int i = 0; i < 100 && big.served->open_bodies > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(big.served->open_bodies, 0) << "no upstream body left open";
}

// Four sessions in turn compare what players received with the output of a direct ffmpeg run on
// the same film.
TEST_F(Remux, ThePlayerGetsEveryByteAcrossWaitsAndTakeovers) {
    // Every wait for the player below outlasts the stall limit (2 s) and stays within the client limit.
    state_->timings.client_limit = 5s;
    Events events;
    auto film_route = FileRoute::serving(&film(), kAuth);
    RemoteOrigin o({{"/movie/1.mkv", film_route.fn()}});
    const std::string reference = reference_output(1, false, 0);
    // The output must be larger than what the proxy and the sockets can buffer. A small one would
    // let the converter finish, and the blocks below would no longer test a converter that is held
    // back.
    ASSERT_GT(reference.size(), 20u << 20);

    // The converter finished before any player came: its whole output still goes to the player.
    {
        auto short_route = FileRoute::serving(&short_film());
        RemoteOrigin small({{"/short.mkv", short_route.fn()}});
        auto r = reg(small.remote_url("/short.mkv"), kAgent, kAuth);
        ASSERT_TRUE(r);
        // Time for the short film to be converted completely, while staying within the 5 s client
        // limit.
        std::this_thread::sleep_for(1500ms);
        Player p(url_of(r));
        ASSERT_TRUE(p.wait_ended(10s));
        EXPECT_TRUE(p.ended_cleanly());
        // The lambda is called as part of the failure message and adds the events reported so far,
        // which usually tell why the player did not get its 200.
        EXPECT_EQ(p.status(), 200) << p.body() << [&] {
            std::string seen;
            for (const auto& e : events.all()) seen += " " + boost::json::serialize(e);
            return seen.empty() ? std::string(" (no event)") : seen;
        }();
        EXPECT_TRUE(p.body() == reference_output(1, false, 0, short_film_path())) << p.size() << " bytes";
        // A session that ended by itself is still known, hence this text. One that was
        // unregistered or replaced answers "unknown session" instead.
        EXPECT_EQ(body_of(get(port_of(url_of(r)), "/live/" + id_of(r))), "session is no longer active");
    }
    // No player yet: the converter is held back, and the first player gets everything.
    {
        auto r = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth);
        ASSERT_TRUE(r);
        // 2.5 s lies between the stall limit of 2 s and the client limit of 5 s. Without a player
        // the converter produces nothing for longer than a stall allows, and must not be taken for
        // stalled.
        std::this_thread::sleep_for(2500ms);
        Player p(url_of(r));
        ASSERT_TRUE(p.wait_ended(30s));
        EXPECT_TRUE(p.body() == reference) << p.size() << " of " << reference.size() << " bytes";
    }
    // A player that stops reading is taken over: it ends after what was queued for it, and the new
    // one continues with the chunk that was waiting, nothing lost, nothing twice.
    {
        // The earlier blocks already used this route, so its counters do not start at zero.
        const auto before = total_served(*film_route.served);
        auto r = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth);
        ASSERT_TRUE(r);
        // With `true` the player stops reading until release(), which fills the buffers and blocks
        // the converter.
        Player first(url_of(r), true);
        ASSERT_TRUE(first.wait_status(10s));
        // The converter must really be blocked before the pause begins, or the pause would overlap
        // with normal output and not test the stall limit.
        wait_until_still(*film_route.served, before, 400ms);
        std::this_thread::sleep_for(2500ms);  // a player that reads nothing is no stalled converter
        Player second(url_of(r));
        // The second player gets its status while the first still reads nothing, so a takeover
        // does not depend on the old player's cooperation.
        ASSERT_TRUE(second.wait_status(10s));
        // The first player has to read again to receive what was queued for it and to see its
        // answer end.
        first.release();
        ASSERT_TRUE(first.wait_ended(30s));
        EXPECT_TRUE(first.ended_cleanly());
        ASSERT_TRUE(second.wait_ended(30s));
        EXPECT_GT(first.size(), 0u);
        EXPECT_GT(second.size(), 0u);
        // Joining the two bodies in order catches a lost, doubled or swapped chunk at once,
        // wherever the takeover fell.
        EXPECT_TRUE(first.body() + second.body() == reference)
            << first.size() << " + " << second.size() << " of " << reference.size() << " bytes";
    }
    // A player that disconnects and comes back within the limit: the converter waited, no event,
    // and the new connection runs on to the end.
    {
        const auto before = total_served(*film_route.served);
        auto r = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth);
        ASSERT_TRUE(r);
        {
            Player first(url_of(r), true);
            ASSERT_TRUE(first.wait_status(10s));
            wait_until_still(*film_route.served, before, 400ms);
            first.disconnect();  // what was on its way to it is lost with the connection
        }
        // Again longer than a stall and shorter than the client limit, this time with no
        // connection at all.
        std::this_thread::sleep_for(2500ms);
        Player again(url_of(r));
        ASSERT_TRUE(again.wait_ended(30s));
        EXPECT_TRUE(again.ended_cleanly());
        auto tail = again.body();
        ASSERT_GT(tail.size(), 0u);
        // Strictly shorter, since the first connection had already taken the beginning of the
        // output.
        EXPECT_LT(tail.size(), reference.size());
        // Compares the tail with the end of the reference. If the reference had 100 bytes and the
        // tail 60, the comparison would start at offset 40.
        EXPECT_TRUE(reference.compare(reference.size() - tail.size(), tail.size(), tail) == 0) << "continues to the end";
    }
    EXPECT_TRUE(events.all().empty());
}

TEST_F(Remux, NoPlayerTakingTheOutputWithinTheLimitEndsTheSession) {
    state_->timings.client_limit = 1s;
    auto film_route = FileRoute::serving(&film(), kAuth);
    auto short_route = FileRoute::serving(&short_film(), kAuth);
    RemoteOrigin o({{"/movie/1.mkv", film_route.fn()}, {"/short.mkv", short_route.fn()}});
    // A converter still held back by its output, with and without a player that stopped reading,
    // and one that has already written everything and exited.
    for (auto [path, connected] : {std::pair{"/movie/1.mkv", false}, {"/movie/1.mkv", true}, {"/short.mkv", false}}) {
        // A collector for each case, so the count at the end of the loop covers one session.
        Events events;
        auto r = reg(o.remote_url(path), kAgent, kAuth);
        ASSERT_TRUE(r);
        std::unique_ptr<Player> stuck;
        if (connected) stuck = std::make_unique<Player>(url_of(r), true);  // reads nothing once its buffer is full
        auto e = events.wait(20s);
        ASSERT_TRUE(e) << path << " connected " << connected;
        EXPECT_EQ(e->at("sessionId").as_string(), id_of(r));
        std::string detail(e->at("detail").as_string());
        // Matched as a prefix because text from ffmpeg may follow the message.
        EXPECT_EQ(detail.rfind("TIMEOUT:playback client disconnected for 1s", 0), 0u) << detail;
        EXPECT_TRUE(testutil::no_children_within()) << "the converter is killed";
        // The session is still listed after its timeout, but it accepts no new player.
        auto live = get(port_of(url_of(r)), "/live/" + id_of(r));
        EXPECT_EQ(testutil::status_of(live), 404);
        EXPECT_EQ(body_of(live), "session is no longer active");
        if (stuck) {
            stuck->release();
            EXPECT_TRUE(stuck->wait_ended(10s)) << "its answer ends after what was queued";
        }
        // A second event would come late, so the count is taken after a short pause.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(events.all().size(), 1u);
    }
}

TEST_F(Remux, ConverterFailuresReachThePageOnceWithTheirTail) {
    // Shortened for the silent case. The stalling cases must begin their output within it, or they
    // would report the wrong timeout.
    state_->timings.first_output = 2s;
    auto silent = FileRoute::serving(&film());
    // The origin holds its body back from the first byte, so the converter has nothing to work on.
    silent.hold_after = 0;
    auto stalls = FileRoute::serving(&film());
    // 6 MiB are enough for output to begin before the origin goes quiet, which makes the stall
    // limit apply and not the one for first output.
    stalls.hold_after = 6 << 20;
    auto noise = FileRoute::generated(6 << 20);
    RemoteOrigin o({{"/missing", [](Exchange&) -> asio::awaitable<Answer> { co_return Origin::text(http::status::not_found, "no"); }},
              {"/garbage", noise.fn()},
              {"/silent", silent.fn()},
              {"/stall.mkv", stalls.fn()}});
    // `exact` compares the whole detail and not just its start, `contains` also demands that the
    // detail ends with a bracketed tail, and `kill` ends the converter from outside.
    struct Case {
        std::string path;
        std::string prefix;
        std::string contains;
        bool exact = false;
        bool kill = false;
    };
    // The last two cases share a path. In one the 2 s stall limit fires; in the other the
    // converter is killed right after its first output, before that limit can be reached.
    const Case cases[] = {
        {"/missing", "OTHER:ffmpeg exited with exit status: 1 (", "404 Not Found"},
        {"/garbage", "OTHER:ffmpeg exited with exit status: 1 (", "Invalid data found"},
        {"/silent", "TIMEOUT:no output from ffmpeg within 2s", "", true},
        {"/stall.mkv", "TIMEOUT:no output from ffmpeg for 2s", ""},
        {"/stall.mkv", "OTHER:ffmpeg exited with signal: 9 (SIGKILL)", "", false, true},
    };
    for (const auto& c : cases) {
        Events events;
        auto r = reg(o.remote_url(c.path), kAgent, kAuth);
        ASSERT_TRUE(r) << r.error();
        Player p(url_of(r));
        if (c.kill) {
            // Output proves that the converter is running, so the signal hits it in mid-work.
            ASSERT_TRUE(p.wait_bytes(1, 10s));
            // Earlier converters were confirmed gone at the end of their own round, so a single
            // child must be this session's.
            auto kids = testutil::children();
            ASSERT_EQ(kids.size(), 1u);
            ::kill(kids[0], SIGKILL);
        }
        auto e = events.wait(15s);
        ASSERT_TRUE(e) << c.path << ": no event";
        EXPECT_EQ(e->at("sessionId").as_string(), id_of(r));
        std::string detail(e->at("detail").as_string());
        if (c.exact) EXPECT_EQ(detail, c.prefix) << "no tail, though ffmpeg may have written some";
        else EXPECT_EQ(detail.rfind(c.prefix, 0), 0u) << c.path << ": " << detail;
        if (!c.contains.empty()) {
            EXPECT_NE(detail.find(c.contains), std::string::npos) << detail;
            EXPECT_EQ(detail.back(), ')') << detail;
        }
        EXPECT_TRUE(testutil::no_children_within()) << c.path;
        EXPECT_EQ(body_of(get(port_of(url_of(r)), "/live/" + id_of(r))), "session is no longer active");
        // Unregistering a session that has already failed must succeed and must not add a second
        // event, which the count below would show.
        unreg(id_of(r));
        EXPECT_TRUE(p.wait_ended(5s));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(events.all().size(), 1u) << c.path << ": one event per session";
    }
}

TEST_F(Remux, RegistrationChecksAndWhatAFailureLeaves) {
    // The players below are held while registrations run, however long a loaded machine takes:
    // neither the client limit nor a stall may end their sessions meanwhile.
    state_->timings.client_limit = 120s;
    // Raised together with the client limit because the held players block their converters for as
    // long as the registrations take.
    state_->timings.stall_seconds = 60;
    Events events;
    auto guarded = FileRoute::serving(&film(), kAuth);
    auto open = FileRoute::serving(&film());
    RemoteOrigin o({{"/movie/1.mkv", guarded.fn()}, {"/open/1.mkv", open.fn()}});
    auto a = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth);
    ASSERT_TRUE(a);
    Player playing(url_of(a), true);
    ASSERT_TRUE(playing.wait_status(10s));

    const std::pair<std::string, std::string> refused[] = {
        {"ftp://127.0.0.1/x", "OTHER:url must be http or https"},
        {"no-scheme/film.mkv", "OTHER:relative URL without a base"},
        {"http://user:pw@127.0.0.1:" + std::to_string(o.port()) + "/open/1.mkv", "OTHER:loopback url must not contain credentials"},
    };
    for (auto& [url, err] : refused) {
        auto r = reg(url, kAgent, kAuth);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), err);
    }
    // A session wrongly ended by a refused registration gets time to show it before the player is
    // checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(playing.ended()) << "refused at once: the active session plays on";
    playing.release();

    // 127.0.0.1 is read by the converter itself, with its own headers and without the session's, at
    // the address as checked (normalised). "localhost" goes through the forward route.
    const std::string direct = "HTTP://127.1:" + std::to_string(o.port()) + "/open/x/../1.mkv";
    // The query marks these requests, so the loop below can tell them from the direct ones, which
    // share the path.
    const std::string named = "http://localhost:" + std::to_string(o.port()) + "/open/1.mkv?via=name";
    for (const auto& url : {direct, named}) {
        // Starting at 35 s leaves about 5 s of film and keeps both rounds short. The agent and
        // token differ from the constants, so values left over from another session would be
        // noticed.
        auto r = reg(url, std::string("PlimTest/3"), std::string("Bearer x"), 1, 35);
        ASSERT_TRUE(r) << r.error();
        Player p(url_of(r));
        ASSERT_TRUE(p.wait_ended(30s));
        EXPECT_GT(p.size(), 0u) << url;
    }
    // The first registration in the loop replaced this session. The player was released earlier,
    // so it can reach the end of its answer.
    EXPECT_TRUE(playing.wait_ended(5s)) << "replaced";
    for (auto& s : o.seen()) {
        if (s.target.rfind("/open/", 0) != 0) continue;
        const bool via_name = s.target.find("via=name") != std::string::npos;
        if (via_name) {
            EXPECT_EQ(s.header("user-agent"), "PlimTest/3");
            EXPECT_EQ(s.header("authorization"), "Bearer x");
        } else {
            EXPECT_EQ(s.target, "/open/1.mkv");
            // A missing header becomes an empty text, in which "Lavf" is not found at 0, so the
            // check fails then as well.
            EXPECT_EQ(s.header("user-agent").value_or("").rfind("Lavf", 0), 0u);
            EXPECT_FALSE(s.header("authorization"));
        }
    }

    // No converter qualifies: the previous session ended all the same.
    auto b = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth);
    ASSERT_TRUE(b);
    Player p(url_of(b), true);
    ASSERT_TRUE(p.wait_status(10s));
    // With no candidates and a given path that does not exist, there is no converter left to
    // choose.
    state_->candidates = [] { return std::vector<std::string>{}; };
    auto none = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth, 1, 0, false, std::string("/nonexistent/ffmpeg"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");
    p.release();
    EXPECT_TRUE(p.wait_ended(5s));
    // "unknown session" shows that the old session was removed outright before the lookup failed.
    EXPECT_EQ(body_of(get(port_of(url_of(b)), "/live/" + id_of(b))), "unknown session");
    EXPECT_TRUE(events.all().empty()) << "ended sessions report nothing";
}

TEST_F(Remux, UnregistrationConcurrencyAndShutdown) {
    Events events;
    auto film_route = FileRoute::serving(&film(), kAuth);
    RemoteOrigin o({{"/movie/1.mkv", film_route.fn()}});
    // An id that was never registered is accepted without an error.
    unreg("0123456789abcdef0123456789abcdef");

    auto a = reg(o.remote_url("/movie/1.mkv"), kAgent, kAuth);
    ASSERT_TRUE(a);
    const auto port = port_of(url_of(a));
    {
        Player p(url_of(a), true);
        ASSERT_TRUE(p.wait_status(10s));
        unreg(id_of(a));
        p.release();
        EXPECT_TRUE(p.wait_ended(5s));
        EXPECT_TRUE(p.ended_cleanly());
    }
    // Unregistering removes the session from both routes, and neither answers "no longer active".
    EXPECT_EQ(body_of(get(port, "/live/" + id_of(a))), "unknown session");
    EXPECT_EQ(body_of(get(port, "/forward/" + id_of(a) + "/stream")), "unknown session");
    // An OPTIONS request gets its answer despite a foreign Host and a made-up path, both of which
    // would make a GET fail.
    auto options = testutil::raw_http(port, "OPTIONS /live/anything HTTP/1.1\r\nHost: elsewhere\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testutil::status_of(options), 204);
    // The capitals in header names carry no meaning, so the whole answer is lowered before the
    // search, values included.
    for (auto& ch : options) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(options.find("access-control-allow-origin: *\r\naccess-control-allow-methods: get, options\r\n"), std::string::npos) << options;

    // Two registrations at once run one after the other; the later one is the active session.
    auto fire = [&] {
        vod_audio_proxy::RemuxRequest r;
        r.url = o.remote_url("/movie/1.mkv");
        r.authorization = kAuth;
        r.audio_stream_index = 1;
        // Each registration gets its own strand, so nothing in the test itself puts them in order.
        // The result arrives wrapped in an optional, hence the star in front of get().
        return asio::co_spawn(asio::make_strand(core::Runtime::get().executor()),
                              testutil::wrap_optional(vod_audio_proxy::register_vod_audio_remux(*state_, std::move(r))), asio::use_future);
    };
    // Both are started before either is awaited; otherwise they would not overlap.
    auto f1 = fire();
    auto f2 = fire();
    auto r1 = *f1.get();
    auto r2 = *f2.get();
    ASSERT_TRUE(r1);
    ASSERT_TRUE(r2);
    // Which of the two comes last is left open, so the test counts live sessions and does not name
    // the winner.
    int active = 0;
    for (auto* r : {&r1, &r2}) {
        // A live answer would run on for the whole film, so reading stops at the blank line after
        // the headers.
        auto head = testutil::raw_http(port, "GET /live/" + id_of(*r) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
                                       "\r\n\r\n", 3s);
        active += testutil::status_of(head) == 200;
    }
    EXPECT_EQ(active, 1);
    {
        // The replaced session must be gone from the map, not merely inactive. The lock ends with
        // this block, before shutdown needs the sessions.
        std::lock_guard lk(state_->sessions->mu);
        EXPECT_EQ(state_->sessions->by_id.size(), 1u);
    }

    // Exit: the converter is killed, nothing is reported, the maps are empty, the server stays.
    vod_audio_proxy::shutdown(*state_);
    EXPECT_TRUE(testutil::no_children_within());
    {
        std::lock_guard lk(state_->sessions->mu);
        EXPECT_TRUE(state_->sessions->by_id.empty());
    }
    EXPECT_FALSE(state_->active->session);
    // An answer at all shows that the server still listens; its text shows that the session is
    // forgotten.
    EXPECT_EQ(body_of(get(port, "/live/" + id_of(r2))), "unknown session");
    // Leaves time for an event from the killed converter, which must not appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(events.all().empty());
}

}  // namespace
