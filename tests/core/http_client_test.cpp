/*
 * Runs the HTTP client against servers on the loopback interface and checks what a caller gets
 * back: the head, the body, the kind of error, and the headers an origin recorded. The usual path
 * is a route table in an Origin, a request from get(), and fetch(), which awaits the head first
 * and then takes chunks until an empty one marks the end. Tests that hold back, cancel or release
 * a gate between chunks use the transfer from start() themselves. One static client serves the
 * whole file, except where a test certificate has to be trusted.
 */
#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <netinet/in.h>

#include "core/notify.hpp"
#include "core/test_origin.hpp"
#include "core/test_util.hpp"
#include "core/tls_origin.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testutil::Origin;
using core::loopback::Answer;
using core::loopback::Exchange;

// The answer is captured by value and copied out on each request, so a route can be asked several
// times and gives the same reply.
Origin::Fn fixed(Answer a) {
    return [a](Exchange&) -> asio::awaitable<Answer> { co_return a; };
}

// Keeps the two places where a transfer can fail apart: head holds an error when no final head
// came, body_error is set when the body broke off after a good head. Bytes received before such a
// break stay in body.
struct Fetched {
    // Starts as a failure, so a Fetched that was not filled can't pass for a success.
    core::Result<core::http::Head, core::http::Error> head = core::fail(core::http::Error{});
    std::string body;
    std::optional<core::http::Error> body_error;
};

// Blocks until the transfer is over. The coroutine uses client and req by reference through a
// temporary closure, so it has to finish inside run(): both the closure and the request live to
// the end of this return statement.
Fetched fetch(core::http::Client& client, core::http::Request req) {
    return testutil::run([&]() -> asio::awaitable<Fetched> {
        Fetched f;
        auto t = client.start(std::move(req));
        f.head = co_await t->head();
        if (!f.head) co_return f;
        for (;;) {
            auto c = co_await t->next();
            // next() has three outcomes: an error, an empty optional for the regular end, or a
            // chunk. The error has to be tested first, because *c may be read just when c holds a
            // value.
            if (!c) {
                f.body_error = c.error();
                break;
            }
            if (!*c) break;
            f.body += (*c)->view();
        }
        co_return f;
    }());
}

// Built on first use and then handed out by reference, so the tests share one client.
core::http::Client& client() {
    static core::http::Client c(core::Runtime::get().executor());
    return c;
}

core::http::Request get(std::string url) {
    core::http::Request r;
    r.url = std::move(url);
    return r;
}

// A 404 is a delivered answer and no error: the head holds a value and the body is read as for a
// 200. Looking up "X-Test" finds "x-test", so header names compare without regard to case.
TEST(HttpClient, StatusHeadersAndBodyOfAPlainGet) {
    Origin o({{"/hello", fixed(Origin::text(http::status::ok, "hello world", {{"x-test", "1"}}))},
              {"/missing", fixed(Origin::text(http::status::not_found, "nope"))}});
    auto f = fetch(client(), get(o.url("/hello")));
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.head->status, 200);
    EXPECT_EQ(f.head->header("X-Test"), "1");
    EXPECT_EQ(f.body, "hello world");
    auto g = fetch(client(), get(o.url("/missing")));
    ASSERT_TRUE(g.head);
    EXPECT_EQ(g.head->status, 404);
    EXPECT_EQ(g.body, "nope");
}

TEST(HttpClient, RequestsWithControlBytesOrOtherSchemesAreRefusedBeforeSending) {
    Origin o({{"/x", fixed(Origin::text(http::status::ok, "x"))}});
    struct Case {
        const char* what;
        core::http::Request req;
    };
    std::vector<Case> cases;
    // The header cases start from copies of this valid request, so the one added field is the sole
    // reason for a refusal.
    auto base = get(o.url("/x"));
    {
        auto r = base;
        r.headers.push_back({"user-agent", "ua\r\nX-Injected: 1"});
        cases.push_back({"CR LF in a value", r});
    }
    {
        auto r = base;
        r.authorization = std::string("Basic a\nb");
        cases.push_back({"LF in authorization", r});
    }
    {
        auto r = base;
        r.headers.push_back({"bad name", "v"});
        cases.push_back({"blank in a name", r});
    }
    cases.push_back({"file scheme", get("file:///etc/passwd")});
    cases.push_back({"ftp scheme", get("ftp://127.0.0.1/")});
    cases.push_back({"relative", get("/x")});
    for (auto& c : cases) {
        auto f = fetch(client(), c.req);
        ASSERT_FALSE(f.head) << c.what;
        EXPECT_EQ(f.head.error().kind, core::http::ErrorKind::invalid_request) << c.what;
    }
    // Checked after the loop, so it covers all six requests: one refused too late would have left
    // an entry here.
    EXPECT_TRUE(o.seen().empty());
}

// Four hops (302, 301, 303, 307), so redirects ends at 4 and url names the last address, not the
// one asked for. The two origins differ by port alone, which is enough to withhold credentials;
// back on the first origin they are sent again.
TEST(HttpClient, FollowsRedirectsWithAuthorizationOnlyForTheFirstOrigin) {
    // a: /start → relative /two → b (other origin) → back to a /three → /end
    std::uint16_t port_b = 0;
    Origin a({{"/start", fixed(Origin::redirect(302, "two"))},
              {"/two", [&](Exchange&) -> asio::awaitable<Answer> {
                   // port_b is captured by reference and read when the request comes in. While
                   // this table is built it is still 0, because b needs a for its own handler and
                   // is created later.
                   co_return Origin::redirect(301, "http://127.0.0.1:" + std::to_string(port_b) + "/detour");
               }},
              {"/three", fixed(Origin::redirect(307, "/end"))},
              {"/end", fixed(Origin::text(http::status::ok, "arrived"))}});
    Origin b({{"/detour", [&](Exchange&) -> asio::awaitable<Answer> { co_return Origin::redirect(303, a.url("/three")); }}});
    // Has to be set before the first request goes out, since /two builds its Location from it.
    port_b = b.port();

    auto req = get(a.url("/start"));
    req.follow_redirects = true;
    req.authorization = "Bearer secret";
    // Headers of both kinds: user-agent and Range travel on to the other origin, Cookie and
    // X-Profile-Pin stay behind. The last is no standard header, so a client that held back just
    // Authorization and Cookie would fail here.
    req.headers.push_back({"user-agent", "PlimTest/1"});
    req.headers.push_back({"Cookie", "session=s3cret"});
    req.headers.push_back({"X-Profile-Pin", "4321"});
    req.headers.push_back({"Range", "bytes=0-"});
    auto f = fetch(client(), req);
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.head->status, 200);
    EXPECT_EQ(f.head->redirects, 4);
    EXPECT_EQ(f.head->url, a.url("/end"));
    EXPECT_EQ(f.body, "arrived");
    // /start, /two, /three and /end all land here, so the loop also covers the two requests made
    // after the detour.
    for (auto& s : a.seen()) {
        EXPECT_EQ(s.header("authorization"), "Bearer secret") << s.target;
        EXPECT_EQ(s.header("user-agent"), "PlimTest/1") << s.target;
        EXPECT_EQ(s.header("cookie"), "session=s3cret") << s.target;
        EXPECT_EQ(s.header("x-profile-pin"), "4321") << s.target;
    }
    // The other origin gets the plain headers only: no credential of any kind.
    ASSERT_EQ(b.seen().size(), 1u);
    EXPECT_FALSE(b.seen()[0].header("authorization"));
    EXPECT_FALSE(b.seen()[0].header("cookie"));
    EXPECT_FALSE(b.seen()[0].header("x-profile-pin"));
    EXPECT_EQ(b.seen()[0].header("user-agent"), "PlimTest/1");
    EXPECT_EQ(b.seen()[0].header("range"), "bytes=0-");
}

TEST(HttpClient, AnHttpsToHttpHopGetsNoCredentialNorReferer) {
    Origin plain({{"/landed", fixed(Origin::text(http::status::ok, "plain"))}});
    testutil::TlsOrigin tls;
    tls.redirect_to = plain.url("/landed");
    // The shared client rejects this origin's certificate during the handshake, so the test needs
    // its own client with that certificate as CA file.
    core::http::Client trusting(core::Runtime::get().executor(), core::http::ClientOptions{tls.cert().string()});
    auto req = get(tls.url("/start"));
    req.follow_redirects = true;
    req.authorization = "Bearer secret";
    // The referer carries a token in its query, which would cross the network in clear text after
    // the hop to plain HTTP. The user-agent shows that ordinary headers still pass.
    req.headers = {{"user-agent", "PlimTest/1"}, {"referer", "https://portal.tv/page?token=t"}, {"cookie", "c=1"}};
    auto f = fetch(trusting, req);
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.body, "plain");
    ASSERT_EQ(plain.seen().size(), 1u);
    const auto& s = plain.seen()[0];
    EXPECT_EQ(s.header("user-agent"), "PlimTest/1");
    EXPECT_FALSE(s.header("referer"));
    EXPECT_FALSE(s.header("cookie"));
    EXPECT_FALSE(s.header("authorization"));
}

// redirects counts hops taken, not redirect answers received. With a limit of 5 the client asks
// for /hop/0 to /hop/5; the answer of /hop/5 is a sixth 302 and comes back as the final one, with
// redirects at 5.
TEST(HttpClient, RedirectLimitsAndUnusableLocationsGiveTheRedirectAsFinal) {
    // An endless chain, /hop/3 leading to /hop/4 and so on, so the limit alone can end it.
    Origin o({{"/hop/{n}", [](Exchange& ex) -> asio::awaitable<Answer> {
                   int n = std::stoi(ex.params.at("n"));
                   co_return Origin::redirect(302, "/hop/" + std::to_string(n + 1));
               }},
              {"/none", fixed(Origin::text(http::status::moved_permanently, ""))},
              {"/high", fixed(Origin::redirect(301, "/caf\xC3\xA9"))},
              {"/notmod", fixed(Origin::redirect(304, "/done"))},
              {"/done", fixed(Origin::text(http::status::ok, "done"))},
              {"/file", fixed(Origin::redirect(302, "file:///etc/passwd"))}});
    struct Case {
        const char* path;
        int max;
        long status;     // 0: a transport error
        int redirects;
    };
    // /none answers 301 without a Location and /high puts raw non-ASCII bytes into it. Neither
    // gives a usable target, so both come back as they are after 0 hops, while a file: target
    // fails the whole transfer.
    const Case cases[] = {
        {"/hop/0", 5, 302, 5},  // the sixth redirect answer is final
        {"/hop/0", 0, 302, 0},
        {"/none", 5, 301, 0},
        {"/high", 5, 301, 0},
        {"/notmod", 5, 200, 1},  // any 3xx with a usable location is followed
        {"/file", 5, 0, 0},
    };
    for (const auto& c : cases) {
        auto req = get(o.url(c.path));
        req.follow_redirects = true;
        req.max_redirects = c.max;
        auto f = fetch(client(), req);
        if (c.status == 0) {
            ASSERT_FALSE(f.head) << c.path;
            EXPECT_EQ(f.head.error().kind, core::http::ErrorKind::transport);
            // The message has to name the scheme, which tells this refusal from a failed
            // connection of the same kind.
            EXPECT_NE(f.head.error().message.find("file"), std::string::npos) << f.head.error().message;
            continue;
        }
        ASSERT_TRUE(f.head) << c.path << ": " << f.head.error().message;
        EXPECT_EQ(f.head->status, c.status) << c.path;
        EXPECT_EQ(f.head->redirects, c.redirects) << c.path;
    }
    // Without following, the first answer is final.
    auto f = fetch(client(), get(o.url("/hop/0")));
    ASSERT_TRUE(f.head);
    EXPECT_EQ(f.head->status, 302);
}

// The handler joins method and body into one text, so a single comparison shows that both arrived
// unchanged.
TEST(HttpClient, PostBodyRangeAndMethodReachTheServer) {
    Origin o({{"/echo", [](Exchange& ex) -> asio::awaitable<Answer> {
        co_return Origin::text(http::status::ok, std::string(ex.request.method_string()) + ":" + ex.request.body());
    }}});
    auto req = get(o.url("/echo"));
    req.method = "POST";
    req.body = "a=1&b=2";
    req.headers.push_back({"content-type", "application/x-www-form-urlencoded"});
    req.headers.push_back({"range", "bytes=10-"});
    auto f = fetch(client(), req);
    ASSERT_TRUE(f.head);
    EXPECT_EQ(f.body, "POST:a=1&b=2");
    auto seen = o.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("range"), "bytes=10-");
}

// A body of `total` bytes written as fast as the client takes it.
Origin::Fn big_body(std::size_t total, std::shared_ptr<std::atomic<std::size_t>> produced) {
    // Copies the total and the pointer to the counter, so the handler has both after big_body()
    // has returned.
    return [=](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        // Created per request and shared with the closure, because next runs again for each chunk
        // and has to go on where the last call stopped.
        auto left = std::make_shared<std::size_t>(total);
        s.next = [left, produced]() -> asio::awaitable<std::optional<core::Chunk>> {
            if (*left == 0) co_return std::nullopt;
            std::size_t n = std::min<std::size_t>(*left, 64 * 1024);
            *left -= n;
            *produced += n;
            // Counted as produced when handed to the server, so the counter can run ahead of what
            // the client has received.
            co_return core::Chunk(std::string(n, 'z'));
        };
        co_return s;
    };
}

// Checks backpressure from end to end: while nobody takes chunks the client has to stop reading,
// the socket buffers fill up, and the server stops asking its source for more.
TEST(HttpClient, ASlowConsumerPausesTheTransferWithoutLosingBytes) {
    auto produced = std::make_shared<std::atomic<std::size_t>>(0);
    const std::size_t total = 32 << 20;
    Origin o({{"/big", big_body(total, produced)}});
    auto req = get(o.url("/big"));
    req.buffer_limit = 256 * 1024;
    req.stall_timeout = 300ms;  // paused time must not count as a stall
    auto t = client().start(req);
    ASSERT_TRUE(testutil::run(t->head()));
    // Longer than the 300 ms stall limit, so a client that counted the pause as a stall would fail
    // the drain below.
    std::this_thread::sleep_for(800ms);
    // Held back: the server could write only what the socket buffers and the client's limit hold.
    EXPECT_LT(produced->load(), std::size_t(16) << 20);
    std::size_t got = testutil::run([&]() -> asio::awaitable<std::size_t> {
        std::size_t n = 0;
        for (;;) {
            auto c = co_await t->next();
            if (!c) throw std::runtime_error(c.error().message);
            if (!*c) co_return n;
            n += (*c)->size();
        }
    }());
    EXPECT_EQ(got, total);
}

// A byte that depends on its position and repeats after 251 places. 251 is prime, so a lost,
// doubled or swapped block of a power-of-two size shifts the values and shows. k = 0 gives 7, k =
// 1 gives 138, k = 2 gives 269 % 251 = 18.
std::uint8_t pattern_byte(std::size_t k) { return static_cast<std::uint8_t>((k * 131 + 7) % 251); }

TEST(HttpClient, BodyBytesArriveWholeInOrderAndWithoutWaitingForMore) {
    // A body written in pieces of very different sizes, read by a consumer that holds back.
    const std::size_t total = 6 << 20;
    auto pattern = [total](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        auto at = std::make_shared<std::size_t>(0);
        s.next = [at, total]() -> asio::awaitable<std::optional<core::Chunk>> {
            static constexpr std::size_t sizes[] = {1, 7, 1000, 16384, 70000, 300000};
            // Equality is enough: the last piece is cut to total - *at, so the position can't pass
            // total.
            if (*at == total) co_return std::nullopt;
            // The position picks the size. From 0 to 6 the index is 0 and single bytes go out; at
            // 7 it is 1 and gives 7 bytes; at 14 it is 2 and gives 1000.
            std::string piece(std::min(sizes[(*at / 7) % 6], total - *at), '\0');
            for (auto& c : piece) c = static_cast<char>(pattern_byte((*at)++));
            co_return core::Chunk(std::move(piece));
        };
        co_return s;
    };
    // A body whose second part is written only once the client has the first.
    auto gate = std::make_shared<core::Notify>();
    auto ping = [gate](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        auto step = std::make_shared<int>(0);
        s.next = [gate, step]() -> asio::awaitable<std::optional<core::Chunk>> {
            switch ((*step)++) {
                case 0: co_return core::Chunk(std::string("ping"));
                // Goes on once the reader has "ping" in hand. Had either side kept those four
                // bytes back for a fuller buffer, both would wait for each other.
                case 1: co_await gate->async_wait(); co_return core::Chunk(std::string("pong"));
                default: co_return std::nullopt;
            }
        };
        co_return s;
    };
    Origin o({{"/pattern", pattern}, {"/ping", ping}});

    auto req = get(o.url("/pattern"));
    req.buffer_limit = 64 * 1024;
    auto t = client().start(req);
    ASSERT_TRUE(testutil::run(t->head()));
    std::string body = testutil::run([&]() -> asio::awaitable<std::string> {
        std::string got;
        for (int n = 0;; ++n) {
            // A pause before chunks 0, 16, 32 and so on gives the 64 KiB buffer a chance to fill,
            // so that the transfer is held and resumed along the way.
            if (n % 16 == 0) co_await asio::steady_timer(co_await asio::this_coro::executor, 5ms).async_wait(asio::use_awaitable);
            auto c = co_await t->next();
            if (!c) throw std::runtime_error(c.error().message);
            if (!*c) co_return got;
            got += (*c)->view();
        }
    }());
    ASSERT_EQ(body.size(), total);
    // total stands for "no mismatch". The search stops at the first wrong offset, so one message
    // replaces millions of single checks.
    std::size_t first_bad = total;
    for (std::size_t k = 0; k < total && first_bad == total; ++k)
        if (static_cast<std::uint8_t>(body[k]) != pattern_byte(k)) first_bad = k;
    EXPECT_EQ(first_bad, total) << "bytes differ from offset " << first_bad;

    auto p = client().start(get(o.url("/ping")));
    auto pieces = testutil::run(
        [&]() -> asio::awaitable<std::string> {
            std::string got;
            (void)co_await p->head();
            for (;;) {
                auto c = co_await p->next();
                // An error ends the loop like a regular end; the comparison with "pingpong" then
                // shows what is missing.
                if (!c || !*c) co_return got;
                got += (*c)->view();
                if (got == "ping") gate->notify_one();  // bytes held back for more would never come
            }
        }(),
        std::chrono::seconds(20));
    EXPECT_EQ(pieces, "pingpong");
}

TEST(HttpClient, TimeLimitsBodyLimitAndRefusedAddresses) {
    // Sends "start" at once and then stays silent for 10 s, far beyond the 200 ms limits used
    // below.
    auto stall = [](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        auto first = std::make_shared<bool>(true);
        s.next = [first]() -> asio::awaitable<std::optional<core::Chunk>> {
            if (*first) {
                *first = false;
                co_return core::Chunk(std::string("start"));
            }
            asio::steady_timer t(co_await asio::this_coro::executor, 10s);
            co_await t.async_wait(asio::use_awaitable);
            co_return std::nullopt;
        };
        co_return s;
    };
    Origin o({{"/stall", stall}, {"/big", big_body(1 << 20, std::make_shared<std::atomic<std::size_t>>(0))}});

    auto s = get(o.url("/stall"));
    s.stall_timeout = 200ms;
    auto f = fetch(client(), s);
    ASSERT_TRUE(f.head);
    ASSERT_TRUE(f.body_error);
    EXPECT_EQ(f.body_error->kind, core::http::ErrorKind::timeout);
    // Bytes that came before the timeout still reach the caller, ahead of the error.
    EXPECT_EQ(f.body, "start");

    auto total = get(o.url("/stall"));
    total.total_timeout = 200ms;
    auto g = fetch(client(), total);
    // A body error implies a good head, since fetch() returns early without one; the limit
    // therefore struck during the silence.
    ASSERT_TRUE(g.body_error);
    EXPECT_EQ(g.body_error->kind, core::http::ErrorKind::timeout);

    auto big = get(o.url("/big"));
    // big_body() announces no length, so the excess over 1000 bytes is found while the body is
    // read and the head still succeeds.
    big.max_body = 1000;
    auto h = fetch(client(), big);
    ASSERT_TRUE(h.body_error);
    EXPECT_EQ(h.body_error->kind, core::http::ErrorKind::too_large);

    auto guarded = get(o.url("/big"));
    guarded.allow_address = [](const sockaddr* a, socklen_t) {
        auto* in = reinterpret_cast<const sockaddr_in*>(a);
        return a->sa_family == AF_INET && ntohl(in->sin_addr.s_addr) != INADDR_LOOPBACK;
    };
    auto i = fetch(client(), guarded);
    ASSERT_FALSE(i.head);
    EXPECT_EQ(i.head.error().kind, core::http::ErrorKind::transport);

    // A name pinned to the loopback address is never looked up.
    auto pinned = get("http://media.invalid:" + std::to_string(o.port()) + "/big");
    // The form is host:port:address. Names under .invalid are reserved and don't resolve, so the
    // request can succeed through this entry alone.
    pinned.pinned_addresses = {"media.invalid:" + std::to_string(o.port()) + ":127.0.0.1"};
    auto j = fetch(client(), pinned);
    ASSERT_TRUE(j.head) << j.head.error().message;
    EXPECT_EQ(j.body.size(), std::size_t(1) << 20);
}

TEST(HttpClient, ConnectionFailureIsATransportErrorWithoutTheUrl) {
    asio::io_context io;
    asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Read before close(), because a closed acceptor has no endpoint to ask. The system picked the
    // port, and after the close nothing listens there, so connecting is refused.
    auto port = acc.local_endpoint().port();
    acc.close();
    auto f = fetch(client(), get("http://127.0.0.1:" + std::to_string(port) + "/secret-path?token=abc"));
    ASSERT_FALSE(f.head);
    EXPECT_EQ(f.head.error().kind, core::http::ErrorKind::transport);
    EXPECT_EQ(f.head.error().message.find("secret-path"), std::string::npos) << f.head.error().message;
}

// The origin sends its head and then no byte for 30 s, so next() is left waiting when cancel()
// comes from the other thread. The error has to arrive through that waiting call.
TEST(HttpClient, CancelFromAnotherThreadWakesTheConsumer) {
    auto stall = [](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        s.next = []() -> asio::awaitable<std::optional<core::Chunk>> {
            asio::steady_timer t(co_await asio::this_coro::executor, 30s);
            co_await t.async_wait(asio::use_awaitable);
            co_return std::nullopt;
        };
        co_return s;
    };
    Origin o({{"/hang", stall}});
    auto t = client().start(get(o.url("/hang")));
    ASSERT_TRUE(testutil::run(t->head()));
    std::thread c([t] {
        std::this_thread::sleep_for(50ms);
        t->cancel();
    });
    auto r = testutil::run(t->next(), 5s);
    // Joined before the next ASSERT, which returns from the test on failure: destroying a
    // std::thread that is still joinable ends the program.
    c.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::http::ErrorKind::cancelled);
}

// The same server is tried twice. Without its certificate the transfer fails with a message about
// the certificate, with it the body arrives, so the failure comes from verification and not from
// the server.
TEST(HttpClient, TlsIsVerifiedAgainstTheTrustStoreOrTheGivenCaFile) {
    testutil::TlsOrigin tls;
    auto f = fetch(client(), get(tls.url("/")));
    ASSERT_FALSE(f.head);
    EXPECT_EQ(f.head.error().kind, core::http::ErrorKind::transport);
    EXPECT_NE(f.head.error().message.find("certificate"), std::string::npos) << f.head.error().message;

    core::http::Client trusting(core::Runtime::get().executor(), core::http::ClientOptions{tls.cert().string()});
    auto g = fetch(trusting, get(tls.url("/")));
    ASSERT_TRUE(g.head) << g.head.error().message;
    EXPECT_EQ(g.body, "secure");
}

}  // namespace
