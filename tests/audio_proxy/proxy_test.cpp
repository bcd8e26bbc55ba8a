/*
 * Runs the live audio proxy end to end: a loopback origin serves media, registration yields a
 * session id and a local URL, a background player reads that URL, and the event sink records what
 * the proxy reports. The fixture gives each test a new proxy state with its own limits, then shuts
 * it down and checks that no child process is left. Players and origins are locals of the test
 * body, so they are gone before the tear-down runs. Tests that judge events create the recorder
 * before they register, so that an early event is not missed.
 */
#include "audio_proxy/commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <condition_variable>

#include "audio_proxy/state.hpp"
#include "audio_proxy/media.hpp"
#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/test_origin.hpp"
#include "core/test_util.hpp"
#include "core/tls_origin.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using core::loopback::Answer;
using core::loopback::Exchange;
using testutil::Origin;

// Records "qz:audioproxy-error" events.
class Events {
public:
    Events() {
        // The sink keeps a pointer to this object, so the recorder must stay where it was built,
        // and the destructor installs an empty sink before the mutex and the list go away. Events
        // may arrive on another thread, hence the lock.
        core::events::set_sink([this](std::string name, boost::json::value payload) {
            std::lock_guard lk(mu_);
            seen_.emplace_back(std::move(name), std::move(payload));
            cv_.notify_all();
        });
    }
    ~Events() { core::events::set_sink({}); }
    // Returns the first event and leaves it in the list, so a later count() still includes it and
    // a second call returns the same one at once. A limit of 0 ms makes it a plain poll. The
    // result is empty when nothing came in time.
    std::optional<boost::json::object> wait(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, limit, [&] { return !seen_.empty(); });
        if (seen_.empty()) return std::nullopt;
        EXPECT_EQ(seen_.front().first, "qz:audioproxy-error");
        return seen_.front().second.as_object();
    }
    std::size_t count() {
        std::lock_guard lk(mu_);
        return seen_.size();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, boost::json::value>> seen_;
};

// Streams `bytes` after `delay`, then ends, or holds the connection open when `hold`.
Origin::Fn serve(const std::string* bytes, std::chrono::milliseconds delay = 300ms, bool hold = false,
                 std::shared_ptr<std::atomic<std::size_t>> produced = nullptr,
                 std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
    // The closure copies the pointer, not the bytes, so the string must outlive the origin: the
    // media are function statics, and a test's own buffers are declared before its Origin. Each
    // request runs this body anew and so starts again at the first byte.
    return [=](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        s.head.set(http::field::content_type, "video/mp2t");
        // The position and the flag live behind shared pointers because `next` is called once per
        // chunk and its by-copy captures are constant. Plain values could not carry progress from
        // one call to the next.
        auto pos = std::make_shared<std::size_t>(0);
        auto waited = std::make_shared<bool>(false);
        s.next = [=]() -> asio::awaitable<std::optional<core::Chunk>> {
            auto ex = co_await asio::this_coro::executor;
            if (!*waited) {
                *waited = true;
                asio::steady_timer t(ex, delay);
                co_await t.async_wait(asio::use_awaitable);
            }
            // An empty string lands here on the first call, so the same code gives a body that
            // ends without a byte, or one that stays open and silent when `hold` is set. The 60 s
            // are longer than the limits the tests wait for, so a held connection looks like a
            // live source gone quiet.
            if (*pos >= bytes->size()) {
                if (!hold) co_return std::nullopt;
                asio::steady_timer t(ex, 60s);
                co_await t.async_wait(asio::use_awaitable);
                co_return std::nullopt;
            }
            // The pause comes before each chunk and so caps the rate: 32 KiB every 40 ms is at
            // most 800 KiB/s, and every 10 ms at most about 3.1 MiB/s.
            if (pace.count() > 0) {
                asio::steady_timer t(ex, pace);
                co_await t.async_wait(asio::use_awaitable);
            }
            // The last chunk is whatever remains: 200 KiB go out as six chunks of 32 KiB and one
            // of 8 KiB.
            std::size_t n = std::min<std::size_t>(32 * 1024, bytes->size() - *pos);
            core::Chunk c(bytes->substr(*pos, n));
            *pos += n;
            if (produced) *produced += n;
            co_return c;
        };
        co_return s;
    };
}

class LiveProxy : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = audio_proxy::make_state();
        // Discovery is limited to one bare program name. A test can later swap in an empty list to
        // make discovery fail.
        state_->candidates = [] { return std::vector<audio_proxy::Candidate>{{"ffmpeg", audio_proxy::FfmpegSource::system}}; };
        // Generous limits for the happy paths (a loaded machine may take seconds for a first
        // transcoded packet); the failure table shortens them to see its time-outs quickly.
        state_->timings.first_output = 15s;
        state_->timings.stall_seconds = 10;
        state_->timings.stall_poll = 100ms;
    }
    void TearDown() override {
        // The shutdown must come first, since a converter still at work would otherwise count as
        // one left behind.
        audio_proxy::shutdown(*state_);
        EXPECT_TRUE(testutil::no_children_within()) << "a converter was left behind";
    }
    // Blocks until the registration coroutine has finished and hands back its result, error
    // included. The fixed user agent is what the first test looks for in the origin's request log.
    core::Result<boost::json::value> reg(const std::string& url, std::optional<std::string> auth = std::nullopt,
                                         std::optional<std::string> path = std::nullopt) {
        return testutil::run(audio_proxy::register_audio_transcode(*state_, url, std::string("PlimTest/1"), auth, path));
    }
    // The result is dropped, so tests judge an unregistration by its effects: the player's body
    // ends and the id answers 404.
    void unreg(const std::string& id) { (void)testutil::run(audio_proxy::unregister_audio_transcode(*state_, id)); }

    std::shared_ptr<audio_proxy::AudioProxyState> state_;
};

// Reads a player connection in the background.
struct Player {
    // The thread is started in the constructor's body, when all members exist. Started from the
    // initialiser list it could touch the mutex and the body, which are declared after it, too
    // early. It holds `this`, so a Player must not be moved.
    explicit Player(std::string url) {
        core::http::Request r;
        r.url = std::move(url);
        transfer = core::http::Client::shared().start(r);
        thread = std::thread([this] {
            try {
                testutil::run([this]() -> asio::awaitable<void> {
                    auto h = co_await transfer->head();
                    // Without a response head `ended` stays false, so a failed connection cannot
                    // pass for a body that ended.
                    if (!h) co_return;
                    // Status and CORS header are stored before the first byte is added under the
                    // lock, so a thread that has seen a non-zero size() also sees both.
                    status = h->status;
                    cors = std::string(h->header("access-control-allow-origin").value_or(""));
                    for (;;) {
                        auto c = co_await transfer->next();
                        // A read error and the regular end both leave the loop. `ended` therefore
                        // says that the body is over, not that it closed without an error.
                        if (!c || !*c) break;
                        std::lock_guard lk(mu);
                        body += (*c)->view();
                    }
                    ended = true;
                }(), 120s);
            } catch (...) {
            }
        });
    }
    ~Player() {
        // Cancelling first wakes a pending read. With the join first, the destructor would wait
        // for a stream that may stay open until the 120 s limit.
        transfer->cancel();
        thread.join();
    }
    std::size_t size() {
        std::lock_guard lk(mu);
        return body.size();
    }
    bool wait_ended(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return ended;
    }
    // Waits until the body stops growing for `quiet`.
    void wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        // Silence counts only after a first byte has come, so a slow converter start is not taken
        // for the end of the output. Each growth restarts the clock: with 1500 ms of quiet and a
        // look every 50 ms, some thirty unchanged looks in a row are needed. Reaching the limit
        // returns without a sign, and the caller judges by what was received.
        auto end = std::chrono::steady_clock::now() + limit;
        std::size_t last = size();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            if (size() != last) {
                last = size();
                since = std::chrono::steady_clock::now();
            } else if (last > 0 && std::chrono::steady_clock::now() - since > quiet) {
                return;
            }
        }
    }
    std::shared_ptr<core::http::Transfer> transfer;
    std::thread thread;
    std::mutex mu;
    std::string body;
    long status = 0;
    std::string cors;
    // Polled by the test thread without the mutex, hence atomic.
    std::atomic<bool> ended{false};
};

// The source has six audio channels in AC-3 and must come out as two in AAC, with H.264 video. The
// test waits for the body to go quiet rather than to end, because the end is expected only after
// unreg().
TEST_F(LiveProxy, Ac3InGivesH264AndStereoAacOut) {
    Events events;
    Origin o({{"/live.ts", serve(&testmedia::ac3_ts())}});
    auto r = reg(o.url("/live.ts"), "Bearer token");
    ASSERT_TRUE(r) << r.error();
    auto id = std::string(r->at("sessionId").as_string());
    auto local = std::string(r->at("localUrl").as_string());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(local.substr(local.rfind('/') + 1), id);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The port is left open.
    EXPECT_EQ(local.rfind("http://127.0.0.1:", 0), 0u);
    Player p(local);
    p.wait_quiet(1500ms, 30s);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.cors, "*");
    auto streams = testmedia::probe(p.body);
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac|channels=2"), std::string::npos) << streams;
    // The converter ended cleanly with its input: no event.
    EXPECT_EQ(events.count(), 0u);
    auto seen = o.seen();
    // Exactly one request shows that the proxy neither probed the source beforehand nor fetched it
    // twice. That one request must carry the caller's authorization and user agent.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer token");
    EXPECT_EQ(seen[0].header("user-agent"), "PlimTest/1");
    unreg(id);
    EXPECT_TRUE(p.wait_ended(5s)) << "the body ends when the session is released";
}

// With no delay and no pace the origin hands out chunks as fast as they are taken, so the input
// outruns the conversion. The player must still get both streams, and no error event may come up.
TEST_F(LiveProxy, AHeavyInputFasterThanRealTimeReachesThePlayer) {
    Events events;
    Origin o({{"/heavy.ts", serve(&testmedia::heavy_ts(), 0ms)}});
    auto r = reg(o.url("/heavy.ts"));
    ASSERT_TRUE(r) << r.error();
    Player p(std::string(r->at("localUrl").as_string()));
    p.wait_quiet(1500ms, 30s);
    EXPECT_EQ(p.status, 200);
    auto streams = testmedia::probe(p.body);
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac|channels=2"), std::string::npos) << streams;
    if (auto ev = events.wait(0ms)) ADD_FAILURE() << "error event: " << boost::json::serialize(*ev);
    unreg(std::string(r->at("sessionId").as_string()));
}

TEST_F(LiveProxy, FailuresReachThePageOnceWithTheirDetail) {
    std::string random(200 * 1024, '\0');
    // Gives noise that is the same in each run: the product is shifted right by 13 and cut to its
    // low byte, so index 1 gives 187 and index 2 gives 119. Nothing in it is meant to be a media
    // format, so the converter has to exit with an error.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    static const std::string empty;
    testutil::TlsOrigin tls;
    // /empty and /silent differ only in `hold`: one ends without data, the other stays open
    // without data. They must be reported differently, as a source that sent nothing and as a
    // time-out.
    Origin o({{"/radio.ts", serve(&testmedia::radio_ts())},
              {"/random", serve(&random)},
              {"/missing", [](Exchange&) -> asio::awaitable<Answer> { co_return Origin::text(http::status::not_found, "no"); }},
              {"/empty", serve(&empty, 0ms)},
              {"/silent", serve(&empty, 0ms, true)},
              {"/stall.ts", serve(&testmedia::ac3_ts(), 0ms, true)},
              {"/to-file", [](Exchange&) -> asio::awaitable<Answer> { co_return Origin::redirect(302, "file:///etc/passwd"); }}});
    struct Case {
        std::string url;
        std::string detail;  // exact, or a prefix when `prefix`
        bool prefix;
        std::string contains = "";
        // Short only where the case is that limit: elsewhere a slow start must not pass for a failure.
        std::chrono::milliseconds first_output = 15s;
        int stall_seconds = 10;
    };
    // The radio source fails because it has no video stream to map. /stall.ts first delivers real
    // media and then goes silent, so it meets the stall limit and not the first-output limit. The
    // last two fail in the HTTP client, on the certificate and on a redirect that leaves http for
    // a file URL.
    const Case cases[] = {
        {o.url("/radio.ts"), "OTHER:ffmpeg exited with exit status: 1 (", true, "matches no streams"},
        {o.url("/random"), "OTHER:ffmpeg exited with exit status: 1 (", true},
        {o.url("/missing"), "OTHER:upstream status 404", false},
        {o.url("/empty"), "OTHER:upstream sent no data", false},
        {o.url("/silent"), "TIMEOUT:no output from ffmpeg within 2s", false, "", 2s},
        {o.url("/stall.ts"), "TIMEOUT:no output from ffmpeg for 2s", true, "", 15s, 2},
        {tls.url("/live.ts"), "OTHER:upstream fetch failed: SSL certificate problem", true},
        {o.url("/to-file"), "OTHER:upstream fetch failed: Protocol \"file\" not supported", false},
    };
    for (const auto& c : cases) {
        // Each row has its own recorder, so the count at the end belongs to that row alone. The
        // limits are set before the session is registered.
        Events events;
        state_->timings.first_output = c.first_output;
        state_->timings.stall_seconds = c.stall_seconds;
        auto r = reg(c.url);
        ASSERT_TRUE(r) << c.url << ": " << r.error();
        auto id = std::string(r->at("sessionId").as_string());
        Player p(std::string(r->at("localUrl").as_string()));
        auto e = events.wait(30s);
        ASSERT_TRUE(e) << c.url << ": no event";
        EXPECT_EQ(e->at("sessionId").as_string(), id);
        std::string detail(e->at("detail").as_string());
        if (c.prefix) EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << c.url << ": " << detail;
        else EXPECT_EQ(detail, c.detail) << c.url;
        if (!c.contains.empty()) EXPECT_NE(detail.find(c.contains), std::string::npos) << detail;
        // The failed session still answers its player until it is unregistered.
        EXPECT_FALSE(p.ended);
        // The order matters for the count below: the session is released, the body ends and the
        // child processes are gone, so an event caused by the ending itself would be counted too.
        unreg(id);
        EXPECT_TRUE(p.wait_ended(5s));
        EXPECT_TRUE(testutil::no_children_within()) << c.url;
        EXPECT_EQ(events.count(), 1u) << "one event per session, counted once it has ended";
    }
}

TEST_F(LiveProxy, RegistrationErrorsAndWhatTheyLeave) {
    // The origin holds the connection after the media, so the first session stays alive while
    // later registrations are refused.
    Origin o({{"/live.ts", serve(&testmedia::ac3_ts(), 300ms, true)}});
    auto first = reg(o.url("/live.ts"));
    ASSERT_TRUE(first);
    auto id = std::string(first->at("sessionId").as_string());
    // Both are turned down on the URL alone, before the running session is touched.
    const std::pair<std::string, std::string> refused[] = {
        {"ftp://127.0.0.1/x", "OTHER:url must be http or https"},
        {"no-scheme/live.ts", "OTHER:relative URL without a base"},
    };
    for (auto& [url, err] : refused) {
        auto r = reg(url);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), err);
    }
    // Those left the session playing.
    Player p(std::string(first->at("localUrl").as_string()));
    // Waits at most 4 s (200 rounds of 20 ms) for the first byte.
    for (int i = 0; i < 200 && p.size() == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(p.size(), 0u);

    // A later failure (no converter) still ends the previous session first.
    state_->candidates = [] { return std::vector<audio_proxy::Candidate>{}; };
    // The custom path does not exist and the candidate list is empty, so no converter can be
    // found. The earlier session is ended all the same, which the player sees.
    auto none = reg(o.url("/live.ts"), std::nullopt, std::string("/nonexistent/ffmpeg"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().rfind("NOT_FOUND:", 0), 0u) << none.error();
    EXPECT_TRUE(p.wait_ended(5s));
    // White space only is no custom path: the converter cached for none is used without a probe.
    auto plain = reg(o.url("/live.ts"), std::nullopt, std::string(" "));
    ASSERT_TRUE(plain) << plain.error();
    // The candidate list is still empty, so once the cache is dropped there is nothing to fall
    // back on. Before this line the same registration succeeded through the cache alone.
    state_->cache.reset();
    auto nothing = reg(o.url("/live.ts"));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "NOT_FOUND:ffmpeg binary not found");
}

TEST_F(LiveProxy, ReplaceTakeoverAndUnregister) {
    Events events;
    // The pace and the hold keep the stream running across the takeover and the replacement, so a
    // body that ends does so because of the proxy and not because the source ran out.
    Origin o({{"/live.ts", serve(&testmedia::long_ts(), 300ms, true, nullptr, 40ms)}});
    auto a = reg(o.url("/live.ts"));
    ASSERT_TRUE(a);
    auto a_id = std::string(a->at("sessionId").as_string());
    auto a_url = std::string(a->at("localUrl").as_string());
    auto first = std::make_unique<Player>(a_url);
    for (int i = 0; i < 500 && first->size() == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GT(first->size(), 0u);
    // A second player takes over: the first body ends, the second receives.
    Player second(a_url);
    EXPECT_TRUE(first->wait_ended(5s));
    // The size is taken after the first player has ended, so growth beyond it proves that the
    // second one is being fed now.
    auto before = second.size();
    for (int i = 0; i < 250 && second.size() == before; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(second.size(), before);

    // A new registration replaces the session: its player ends, its id answers 404, no event.
    auto b = reg(o.url("/live.ts"));
    ASSERT_TRUE(b);
    EXPECT_TRUE(second.wait_ended(5s));
    auto port = std::stoi(a_url.substr(17, a_url.find('/', 17) - 17));
    auto b_url = std::string(b->at("localUrl").as_string());
    EXPECT_EQ(b_url.substr(0, b_url.rfind('/')), a_url.substr(0, a_url.rfind('/'))) << "same server port";
    auto gone = testutil::raw_http(port, "GET /live/" + a_id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                             "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testutil::status_of(gone), 404);
    EXPECT_NE(gone.find("unknown session"), std::string::npos);
    EXPECT_NE(gone.find("access-control-allow-origin: *"), std::string::npos);
    // A preflight is answered even for an unknown id and a foreign Host header.
    auto opt = testutil::raw_http(port, "OPTIONS /live/whatever HTTP/1.1\r\nHost: elsewhere\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testutil::status_of(opt), 204);
    EXPECT_NE(opt.find("GET, OPTIONS"), std::string::npos);

    // Unregistering an unknown id changes nothing; the active one is ended without an event.
    unreg("0123456789abcdef0123456789abcdef");
    auto b_id = std::string(b->at("sessionId").as_string());
    unreg(b_id);
    auto after = testutil::raw_http(port, "GET /live/" + b_id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                              "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testutil::status_of(after), 404);
    // Leaves a late event time to arrive, since a count taken at once could be zero too early.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.count(), 0u);
}

// Resident memory in KiB, from the Linux process status. Cutting six characters removes the label,
// and stol skips the blanks and stops before the unit. Returns 0 when there is no such line.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The player stops reading, so data backs up towards the source. With the stall limit at 2 s and a
// wait of 5 s, a proxy that took blocked output for missing output would report a stall.
TEST_F(LiveProxy, ANonReadingPlayerHoldsThePipelineBackWithoutAStall) {
    Events events;
    state_->timings.stall_seconds = 2;
    auto produced = std::make_shared<std::atomic<std::size_t>>(0);
    const auto& media = testmedia::long_ts();
    Origin o({{"/live.ts", serve(&media, 0ms, false, produced, 10ms)}});
    auto r = reg(o.url("/live.ts"));
    ASSERT_TRUE(r);
    auto url = std::string(r->at("localUrl").as_string());
    auto port = std::stoi(url.substr(17, url.find('/', 17) - 17));
    long before = rss_kib();
    // Connect and never read.
    asio::io_context io;
    // A bare socket is used because Player drains its connection all the time.
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // Index 17 lies behind the scheme and host, so the next slash starts the path of the request.
    std::string req = "GET " + url.substr(url.find('/', 17)) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::this_thread::sleep_for(5s);  // well past the 2 s stall limit
    EXPECT_EQ(events.count(), 0u) << "a full player queue is not a stall: " << boost::json::serialize(events.wait(0ms).value_or(boost::json::object()));
    // The limit is 48 MiB expressed in KiB, measured against the value taken before the player
    // connected.
    EXPECT_LT(rss_kib() - before, 48 * 1024) << "memory bounded by the queue";
    unreg(std::string(r->at("sessionId").as_string()));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.count(), 0u);
}

}  // namespace
