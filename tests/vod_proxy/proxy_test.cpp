// The pass-through proxy end to end: the real commands and loopback server, a real HTTP origin on
// 127.0.0.1, a player speaking HTTP/1.1, and real ffmpeg-made Matroska files.
#include "vod_proxy/commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <random>
#include <thread>

#include "matroska/support/mkv_fixture.hpp"
#include "vod_proxy/proxy.hpp"
#include "vod_proxy/support/harness.hpp"
#include "vod_proxy/support/origin.hpp"

using namespace vod_proxy;
namespace json = boost::json;
using harness::Call;
using test_origin::Origin;

namespace {

// The fixture is read once and kept for the whole run. Each Origin shares the same constant
// buffer, so the bytes served and the bytes a test compares against cannot drift apart.
std::shared_ptr<const std::string> sample() {
    static const auto bytes = [] {
        const auto v = mkv_fixture::read_file(mkv_fixture::sample_mkv());
        return std::make_shared<const std::string>(v.begin(), v.end());
    }();
    return bytes;
}

// A registration's answer, split so that port and path go straight into harness::get, which builds
// the Host header from the port.
struct Registered {
    std::string id;
    std::string proxy_url;
    std::uint16_t port = 0;
    std::string path;  // "/{id}/stream{ext}"
};

// gtest builds a new fixture for each test, so sessions and recorded events start empty. Members
// are destroyed in reverse order, so the recorder clears the event sink before this reference to
// the state is dropped.
class VodProxy : public testing::Test {
protected:
    std::shared_ptr<VodProxyState> state = make_state();
    harness::Recorder events;

    // Blocks until the command ends and hands an error back as a value, for tests that examine it.
    // The run helper throws if there is no result within 60 s.
    core::CmdResult try_register(std::string url, std::optional<std::string> ua = std::nullopt) {
        return harness::run(register_vod_proxy(*state, std::move(url), std::move(ua)));
    }

    // Registers where success is expected. A failure is thrown because gtest's ASSERT macros only
    // work in functions returning void; the exception fails the test.
    Registered reg(std::string url, std::optional<std::string> ua = std::nullopt) {
        auto r = try_register(std::move(url), std::move(ua));
        if (!r) throw std::runtime_error(r.error());
        const auto& o = r->as_object();
        Registered out;
        out.id = std::string(o.at("sessionId").as_string());
        out.proxy_url = std::string(o.at("proxyUrl").as_string());
        const std::string prefix = "http://127.0.0.1:";
        const auto slash = out.proxy_url.find('/', prefix.size());
        out.port = static_cast<std::uint16_t>(std::stoi(out.proxy_url.substr(prefix.size(), slash - prefix.size())));
        out.path = out.proxy_url.substr(slash);
        return out;
    }

    // Every cue sent for the session, per track, in arrival order.
    std::map<std::uint64_t, std::vector<std::string>> cues_of(const std::string& id) {
        // A track gets an entry only when a cue for it arrives, so a comparison with an expected
        // map also proves that the other tracks sent nothing. This does not wait for events: it
        // reports what has been recorded so far.
        std::map<std::uint64_t, std::vector<std::string>> out;
        for (const auto& e : events.of("qz:vodproxy-cues", id)) {
            const auto track = e.at("trackNumber").as_uint64();
            for (const auto& c : e.at("cues").as_array())
                out[track].push_back(std::to_string(c.at("startMs").as_uint64()) + "-" +
                                     std::to_string(c.at("endMs").as_uint64()) + " " +
                                     std::string(c.at("text").as_string()));
        }
        return out;
    }

    // One entry for each request the origin has recorded, with "(none)" for a request without a
    // Range, so a single comparison checks the number of reads, their order and their ranges.
    std::vector<std::string> ranges_seen(const Origin& o) {
        std::vector<std::string> out;
        for (const auto& s : o.seen()) out.push_back(s.header("Range").value_or("(none)"));
        return out;
    }
};

TEST_F(VodProxy, AnnouncesTracksRelaysBytesAndSendsCuesOnce) {
    Origin origin(sample());
    const auto r = reg(origin.url("/films/film.mkv"), "PlimTest/1.0");
    EXPECT_EQ(r.path, "/" + r.id + "/stream.mkv");

    // tracks_of waits up to 20 s for the event, which also lets the head read happen before the
    // origin's requests are counted. JSON equality ignores the order of keys but not of array
    // elements, and compares integers by value whether they are signed or unsigned.
    EXPECT_EQ(events.tracks_of(r.id), json::parse(R"J({"sessionId":")J" + r.id + R"J(",
        "tracks":[{"number":4,"codec":"S_TEXT/UTF8","language":"eng","name":"English"},
                  {"number":5,"codec":"S_TEXT/ASS","language":"fre","name":"Français (ASS)"}],
        "audioTracks":[{"number":2,"codec":"A_AC3","language":"fre","name":"Français","default":false},
                       {"number":3,"codec":"A_AAC","language":"eng","name":"English","default":true}]})J"));
    // A head within 2 MiB costs exactly one ranged read, with the registered user agent.
    ASSERT_EQ(ranges_seen(origin), std::vector<std::string>{"bytes=0-2097151"});
    // Index 0 exists because the ASSERT above ends the test unless exactly one request was seen.
    EXPECT_EQ(origin.seen()[0].header("User-Agent"), "PlimTest/1.0");

    const auto first = harness::get(r.port, r.path);
    EXPECT_EQ(first.status, 200u);
    // Comparing digests keeps a failure message to 64 digits instead of printing the whole film.
    EXPECT_EQ(harness::sha256(first.body), harness::sha256(*sample()));
    EXPECT_EQ(first.header("content-length"), std::to_string(sample()->size()));
    EXPECT_EQ(first.header("content-type"), "video/x-matroska");
    EXPECT_EQ(first.header("accept-ranges"), "bytes");
    const std::map<std::uint64_t, std::vector<std::string>> expected = {
        {4, {"1000-2500 Hello\nworld", "3000-3800 Second line"}}, {5, {"1000-2500 Bonjour\nle monde, oui"}}};
    // No wait comes before this check, so it holds only if the cue events are recorded by the time
    // the player has read the end of the body.
    EXPECT_EQ(cues_of(r.id), expected);
    for (const auto& e : events.of("qz:vodproxy-cues", r.id)) EXPECT_FALSE(e.at("cues").as_array().empty());

    // The second full read passes the same subtitle blocks again. The expected map is unchanged,
    // so what was already sent must be remembered per session, not per connection.
    const auto again = harness::get(r.port, r.path);
    EXPECT_EQ(again.body.size(), sample()->size());
    EXPECT_EQ(cues_of(r.id), expected);  // nothing sent twice
    EXPECT_EQ(origin.seen().back().header("User-Agent"), "PlimTest/1.0");
}

TEST_F(VodProxy, RangesPassUnchangedAndASeekSendsLaterCuesFirst) {
    Origin origin(sample());
    const auto r = reg(origin.url());
    // Called only to wait: once the tracks are announced, the head read can no longer be mistaken
    // for the player's request when the last range is examined below.
    events.tracks_of(r.id);
    const std::size_t mid = sample()->size() / 2;
    const auto part = harness::get(r.port, r.path, {{"Range", "bytes=" + std::to_string(mid) + "-"}});
    EXPECT_EQ(part.status, 206u);
    EXPECT_EQ(part.body, sample()->substr(mid));
    EXPECT_EQ(part.header("content-range"),
              "bytes " + std::to_string(mid) + "-" + std::to_string(sample()->size() - 1) + "/" + std::to_string(sample()->size()));
    EXPECT_EQ(ranges_seen(origin).back(), "bytes=" + std::to_string(mid) + "-");
    // The cues at 1000 ms lie before the middle of the file, so this read meets only the one at
    // 3000 ms, and track 5 has no entry at all.
    EXPECT_EQ(cues_of(r.id), (std::map<std::uint64_t, std::vector<std::string>>{{4, {"3000-3800 Second line"}}}));

    const auto whole = harness::get(r.port, r.path);
    EXPECT_EQ(ranges_seen(origin).back(), "(none)");
    EXPECT_EQ(whole.body, *sample());
    // Arrival order, not time order: the cue at 3000 ms went out during the seek and is not
    // repeated, so the full read only appends the earlier ones.
    EXPECT_EQ(cues_of(r.id), (std::map<std::uint64_t, std::vector<std::string>>{
                                 {4, {"3000-3800 Second line", "1000-2500 Hello\nworld"}},
                                 {5, {"1000-2500 Bonjour\nle monde, oui"}}}));

    // An error status comes back as it is, with its headers.
    const auto beyond = harness::get(r.port, r.path, {{"Range", "bytes=99999999-"}});
    EXPECT_EQ(beyond.status, 416u);
    EXPECT_EQ(beyond.header("content-range"), "bytes */" + std::to_string(sample()->size()));
}

TEST_F(VodProxy, AHeadBeyond2MiBCostsExactlyTwoReads) {
    // The padding is 3 MiB (3145728 bytes), more than the first read of 2097152 bytes covers, so
    // the tracks cannot be found without a second read.
    const auto padded = mkv_fixture::with_void_after_segment(mkv_fixture::read_file(mkv_fixture::sample_mkv()), 3u << 20);
    auto bytes = std::make_shared<const std::string>(padded.begin(), padded.end());
    Origin origin(bytes);
    const auto r = reg(origin.url("/film.webm"));
    EXPECT_EQ(r.path, "/" + r.id + "/stream.webm");
    const auto tracks = events.tracks_of(r.id);
    EXPECT_EQ(tracks.at("tracks").as_array().size(), 2u);
    EXPECT_EQ(tracks.at("audioTracks").as_array().size(), 2u);
    // The second read starts at the byte after the first and ends at 8388607, so both together
    // cover the first 8 MiB with no overlap.
    EXPECT_EQ(ranges_seen(origin), (std::vector<std::string>{"bytes=0-2097151", "bytes=2097152-8388607"}));
    const auto body = harness::get(r.port, r.path);
    EXPECT_EQ(harness::sha256(body.body), harness::sha256(*bytes));
    EXPECT_EQ(cues_of(r.id)[4].front(), "1000-2500 Hello\nworld");
}

TEST_F(VodProxy, ASlowPlayerGetsEveryByteInOrder) {
    // The upstream runs ahead, so the proxy sends what has gathered in larger writes.
    std::string film = *sample();
    // A fixed seed gives the same filler on each run. The random bytes follow the film up to 12
    // MiB and must neither disturb the relay nor add cues.
    std::mt19937 rng(5);
    while (film.size() < (12u << 20)) film.push_back(static_cast<char>(rng()));
    auto bytes = std::make_shared<const std::string>(std::move(film));
    Origin origin(bytes);
    const auto r = reg(origin.url());
    events.tracks_of(r.id);
    // At 256 KiB a read, 12 MiB takes at least 48 reads with a 2 ms pause after each. slow_get
    // does not report a cut connection, so the size check below is what catches a short body.
    const auto resp = harness::slow_get(r.port, r.path, 256 * 1024, std::chrono::microseconds(2000));
    EXPECT_EQ(resp.status, 200u);
    EXPECT_EQ(resp.body.size(), bytes->size());
    EXPECT_EQ(harness::sha256(resp.body), harness::sha256(*bytes));
    EXPECT_EQ(cues_of(r.id).at(4).size(), 2u);
}

TEST_F(VodProxy, AnOriginIgnoringRangesStillPlaysWithoutTracks) {
    Origin origin(sample(), {.ignore_range = true});
    const auto r = reg(origin.url());
    // The event is sent even when no tracks could be read, so a listener waiting for it is not
    // left hanging.
    EXPECT_EQ(events.tracks_of(r.id), json::parse(R"J({"sessionId":")J" + r.id + R"J(","tracks":[],"audioTracks":[]})J"));
    EXPECT_EQ(origin.seen().size(), 1u);  // a 200 to the first read ends the head parse
    // The player asked for a range but gets the origin's 200 and the whole film, passed on as they
    // are. With no tracks known, no cues follow.
    const auto body = harness::get(r.port, r.path, {{"Range", "bytes=100-"}});
    EXPECT_EQ(body.status, 200u);
    EXPECT_EQ(harness::sha256(body.body), harness::sha256(*sample()));
    EXPECT_TRUE(events.of("qz:vodproxy-cues", r.id).empty());
}

TEST_F(VodProxy, TheNinthRegistrationEvictsTheFirst) {
    Origin origin(sample());
    std::vector<Registered> regs;
    // Eight sessions are kept: the ninth registration pushes out the oldest, and the other eight
    // must still answer.
    for (int i = 0; i < 9; ++i) regs.push_back(reg(origin.url()));
    // The evicted session is waited for too: its tracks event must arrive although the session is
    // gone.
    for (const auto& r : regs) events.tracks_of(r.id);
    EXPECT_EQ(regs[0].port, regs[8].port);
    EXPECT_NE(regs[0].id, regs[1].id);  // the same url registers anew
    const auto gone = harness::get(regs[0].port, regs[0].path);
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.body, "unknown session");
    for (std::size_t i = 1; i < regs.size(); ++i)
        EXPECT_EQ(harness::get(regs[i].port, regs[i].path, {{"Range", "bytes=0-9"}}).status, 206u) << i;
}

TEST_F(VodProxy, AdmissionByHostThenToken) {
    Origin origin(sample());
    const auto r = reg(origin.url());
    const std::string port = std::to_string(r.port);
    const std::string unknown = "/0123456789abcdef0123456789abcdef/stream.mkv";
    // A host of nullopt means that no Host header is sent at all.
    struct Case {
        std::string target;
        std::optional<std::string> host;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {r.path, "localhost:" + port, 403, "forbidden"},
        {r.path, "127.0.0.1", 403, "forbidden"},
        {r.path, "127.0.0.1:" + std::to_string(r.port == 65535 ? 1 : r.port + 1), 403, "forbidden"},
        {r.path, "127.0.0.1:" + port + " ", 403, "forbidden"},
        {r.path, std::nullopt, 403, "forbidden"},
        {unknown, "localhost", 403, "forbidden"},
        {unknown, "127.0.0.1:" + port, 404, "unknown session"},
        {"/" + r.id + "/any/other/rest.bin", "127.0.0.1:" + port, 206, ""},
        {"/" + r.id, "127.0.0.1:" + port, 404, ""},  // no route: the server's own empty 404
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " Host=" + c.host.value_or("(none)"));
        Call call{c.target, {{"Range", "bytes=0-0"}}};
        // The harness adds a correct Host by itself unless one is given or send_host is off.
        if (c.host) call.headers.emplace_back("Host", *c.host);
        else call.send_host = false;
        const auto resp = harness::request(r.port, call);
        EXPECT_EQ(resp.status, c.status);
        // The admitted case returns one byte of film, so its body is not compared with the table.
        if (c.status != 206) {
            EXPECT_EQ(resp.body, c.body);
        }
    }
}

TEST_F(VodProxy, HeadAnswersHeadersOnlyAndAbortsTheUpstreamGet) {
    // 48 MiB is far more than the socket buffers hold. With a small body the origin could finish
    // sending before the proxy hung up, and the request would count as completed.
    std::string big(48u << 20, '\0');
    std::mt19937 rng(3);
    for (auto& c : big) c = static_cast<char>(rng());
    Origin origin(std::make_shared<const std::string>(std::move(big)));
    const auto r = reg(origin.url("/big.mkv"));
    // The head read must be over before the requests are counted, or it could be taken for the one
    // that HEAD causes.
    events.tracks_of(r.id);
    const std::size_t before = origin.request_count();
    const auto head = harness::request(r.port, {r.path, {}, boost::beast::http::verb::head});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-length"), std::to_string(48u << 20));
    EXPECT_EQ(head.header("content-type"), "video/x-matroska");
    EXPECT_EQ(head.header("accept-ranges"), "bytes");
    EXPECT_TRUE(head.body.empty());
    // The origin saw a GET, and the proxy hung up on it long before its end.
    ASSERT_EQ(origin.request_count(), before + 1);
    EXPECT_EQ(origin.seen().back().method, "GET");
    // The origin notices the hang-up some time after the player has its answer, so the flag is
    // polled for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!origin.seen().back().aborted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(origin.seen().back().aborted);
    EXPECT_FALSE(origin.seen().back().completed);
}

TEST_F(VodProxy, PassesOnlyRangeAndUserAgentAndOnlyFourHeadersBack) {
    Origin origin(sample(), {.extra_headers = {{"Set-Cookie", "sid=1"}, {"Cache-Control", "max-age=60"},
                                               {"ETag", "\"x\""}, {"X-Deny", "no"}}});
    const auto r = reg(origin.url(), "UA/2");
    events.tracks_of(r.id);
    const auto resp = harness::get(r.port, r.path, {{"Cookie", "a=b"}, {"Referer", "plim://localhost/"},
                                                    {"Authorization", "Bearer t"}, {"Range", "bytes=0-99"}});
    EXPECT_EQ(resp.status, 206u);
    for (const auto& [k, v] : resp.headers) {
        bool allowed = false;
        // Connection belongs to the link between player and proxy, so it is accepted besides the
        // four headers relayed from the origin.
        for (const char* name : {"content-type", "content-length", "content-range", "accept-ranges", "connection"})
            allowed = allowed || boost::beast::iequals(k, name);
        EXPECT_TRUE(allowed) << k;
    }
    EXPECT_EQ(resp.header("content-range"), "bytes 0-99/" + std::to_string(sample()->size()));
    const auto up = origin.seen().back();
    EXPECT_EQ(up.header("Range"), "bytes=0-99");
    EXPECT_EQ(up.header("User-Agent"), "UA/2");
    for (const char* kept_out : {"Cookie", "Referer", "Authorization"}) EXPECT_FALSE(up.header(kept_out)) << kept_out;
}

TEST_F(VodProxy, UpstreamFailures) {
    // Nothing listens on the origin's port once it is gone.
    std::string dead_url;
    {
        Origin gone(sample());
        dead_url = gone.url("/secret-path/film.mkv");
    }
    // Capture starts before the registration and ends after the tracks event, so the log holds
    // what both the failed head read and the failed player request print. Neither may reveal the
    // path of the url.
    testing::internal::CaptureStdout();
    const auto dead = reg(dead_url);
    const auto resp = harness::get(dead.port, dead.path);
    EXPECT_EQ(events.tracks_of(dead.id).at("tracks").as_array().size(), 0u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(resp.status, 502u);
    EXPECT_EQ(resp.body, "upstream request failed");
    EXPECT_NE(log.find("[vod-proxy] upstream request failed: "), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-path"), std::string::npos) << log;

    Origin origin(sample(), {.cut_after = 10'000});
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "a" of "agent" would become part of it. Registration accepts this user agent, but
    // requests made with it fail with 502.
    const auto bad_ua = reg(origin.url(), std::string("bad\x01" "agent"));
    EXPECT_EQ(harness::get(bad_ua.port, bad_ua.path).status, 502u);
    EXPECT_EQ(events.tracks_of(bad_ua.id).at("audioTracks").as_array().size(), 0u);

    const auto cut = reg(origin.url());
    const auto partial = harness::get(cut.port, cut.path);
    // The headers went out before the origin broke off, so the status can no longer change. The
    // player learns of the failure from a connection that ends before the body is complete.
    EXPECT_TRUE(partial.cut);
    EXPECT_LT(partial.body.size(), sample()->size());
}

TEST_F(VodProxy, RegistrationArguments) {
    Origin origin(sample());
    EXPECT_EQ(try_register("ftp://127.0.0.1/film.mkv").error(), "OTHER:url must be http or https");
    const auto bare = try_register("film.mkv");
    // The error may only be read from a failed result, so the test stops here if the registration
    // succeeded.
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().rfind("OTHER:", 0), 0u);
    // "OTHER:" is 6 characters long, so a longer string means that a message follows the code.
    EXPECT_GT(bare.error().size(), 6u);
    // The scheme is matched without regard to case, while the extension keeps the case it has in
    // the url.
    const auto upper = reg("HTTP://127.0.0.1:" + std::to_string(origin.port()) + "/Film.MKV");
    EXPECT_EQ(upper.path, "/" + upper.id + "/stream.MKV");
    EXPECT_EQ(upper.id.size(), 32u);
    EXPECT_EQ(upper.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(harness::get(upper.port, upper.path, {{"Range", "bytes=0-3"}}).body, sample()->substr(0, 4));

    // Unregistering is harmless for an empty or unknown id: it succeeds with null, just as for a
    // live session.
    EXPECT_TRUE(unregister_vod_proxy(*state, "")->is_null());
    EXPECT_TRUE(unregister_vod_proxy(*state, "not-a-session")->is_null());
    EXPECT_TRUE(unregister_vod_proxy(*state, upper.id)->is_null());
    EXPECT_EQ(harness::get(upper.port, upper.path).status, 404u);
}

TEST_F(VodProxy, ConcurrentFirstRegistrationsShareOneServer) {
    Origin origin(sample());
    // Both commands are started before either is waited for, so each may find that no server is
    // running yet. Running them one after the other would not test this.
    auto a = harness::start(register_vod_proxy(*state, origin.url(), {}));
    auto b = harness::start(register_vod_proxy(*state, origin.url(), {}));
    const auto ra = harness::wait(a), rb = harness::wait(b);
    ASSERT_TRUE(ra && rb);
    auto port_of = [](const core::CmdResult& r) {
        const std::string url(r->as_object().at("proxyUrl").as_string());
        return url.substr(0, url.find('/', 17));
    };
    EXPECT_EQ(port_of(ra), port_of(rb));
}

TEST_F(VodProxy, OverlappingReadsSendEachCueOnce) {
    Origin origin(sample());
    const auto r = reg(origin.url());
    // The tracks must be known before the players start.
    events.tracks_of(r.id);
    std::vector<std::thread> players;
    for (int i = 0; i < 4; ++i)
        players.emplace_back([&] { EXPECT_EQ(harness::get(r.port, r.path).body.size(), sample()->size()); });
    for (auto& t : players) t.join();
    // Four connections each carry the same three cues, yet the counts stay at 2 and 1, so the
    // record of sent cues has to hold across simultaneous reads.
    const auto cues = cues_of(r.id);
    EXPECT_EQ(cues.at(4).size(), 2u);
    EXPECT_EQ(cues.at(5).size(), 1u);
}

}  // namespace
