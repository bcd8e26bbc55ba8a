/*
 * Starts the loopback server on a free port and talks to it mostly in raw HTTP text, so that
 * framing, header spelling and connection handling are checked byte by byte. options() supplies a
 * small set of routes and short limits, request() writes a request with a freely chosen Host line,
 * and scripted() plays a prepared body through the server's stream interface. Several tests act on
 * timing: they leave a head unfinished, hold connections open, stop the server during an answer or
 * start several servers at once, and then poll or measure what the server did.
 */
#include "core/loopback_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "core/chunk_queue.hpp"
#include "core/notify.hpp"
#include "core/test_util.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using core::loopback::Answer;
using core::loopback::Exchange;

const std::vector<std::pair<std::string, std::string>> kCors = {{"access-control-allow-origin", "*"}};

// Short limits, 500 ms for a head and 1024 bytes for a body, let the tests reach them quickly. A
// test that needs other values changes the returned copy before it starts the server.
core::loopback::Options options() {
    core::loopback::Options o;
    o.refusal_headers = kCors;
    o.header_timeout = 500ms;
    o.body_limit = 1024;
    o.routes.push_back({http::verb::get, "/live/{id}", [](Exchange& ex) -> asio::awaitable<Answer> {
                            if (ex.params.at("id") != "known") co_return core::loopback::text_reply(http::status::not_found, "unknown session", kCors);
                            // The port in the text lets a test recognise the answer of this very
                            // server.
                            co_return core::loopback::text_reply(http::status::ok, "live " + std::to_string(ex.port));
                        }});
    // The false at the end takes this route out of the host rule, so it also answers a request
    // with a foreign Host.
    o.routes.push_back({http::verb::options, "/live/{id}", [](Exchange&) -> asio::awaitable<Answer> {
                            core::loopback::Reply r;
                            r.msg.result(http::status::no_content);
                            r.msg.set("access-control-allow-origin", "*");
                            co_return r;
                        }, false});
    o.routes.push_back({http::verb::post, "/echo", [](Exchange& ex) -> asio::awaitable<Answer> {
                            co_return core::loopback::text_reply(http::status::ok, ex.request.body());
                        }});
    return o;
}

// Written by hand so that the Host part goes out exactly as given: with odd blanks, twice, or not
// at all. "Connection: close" has the server end the connection after the answer, which lets a
// reader take everything up to the end.
std::string request(const std::string& method, const std::string& path, const std::optional<std::string>& host_line) {
    std::string r = method + " " + path + " HTTP/1.1\r\n";
    if (host_line) r += *host_line + "\r\n";
    r += "Connection: close\r\n\r\n";
    return r;
}

TEST(LoopbackServer, HostRuleIsExactOnTheRawFirstHostHeader) {
    auto s = core::loopback::start(options());
    ASSERT_TRUE(s) << s.error();
    const std::string port = std::to_string(s->port);
    // Another port that is valid too; 65535 has no successor, so 1 takes its place.
    const std::string other = std::to_string(s->port == 65535 ? 1 : s->port + 1);
    struct Case {
        std::optional<std::string> host_lines;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:" + port, "/live/known", 200},
        {"host:127.0.0.1:" + port, "/live/known", 200},
        {"Host: localhost:" + port, "/live/known", 403},
        {"Host: 127.0.0.1", "/live/known", 403},
        {"Host: 127.0.0.1:" + other, "/live/known", 403},
        {"Host: 127.0.0.1:" + port + " ", "/live/known", 403},
        {"Host: 127.0.0.1:0" + port, "/live/known", 403},
        {std::nullopt, "/live/known", 403},
        {"Host: evil.example\r\nHost: 127.0.0.1:" + port, "/live/known", 403},
        {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example", "/live/known", 200},
        {"Host: evil.example", "/live/unknown", 403},  // refused before any lookup
        {"Host: 127.0.0.1:" + port, "/live/unknown", 404},
        {"Host: evil.example", "/nowhere", 403},
        {"Host: 127.0.0.1:" + port, "/nowhere", 404},
    };
    for (const auto& c : cases) {
        auto answer = testutil::raw_http(s->port, request("GET", c.path, c.host_lines));
        EXPECT_EQ(testutil::status_of(answer), c.status) << (c.host_lines ? *c.host_lines : "(no host)") << " " << c.path;
        if (c.status == 403) {
            EXPECT_NE(answer.find("\r\n\r\nforbidden"), std::string::npos) << answer;
            // The refusal has to carry the refusal_headers from options(), without which a page
            // from another origin could not read the 403.
            EXPECT_NE(answer.find("access-control-allow-origin: *"), std::string::npos);
            EXPECT_NE(answer.find("text/plain; charset=utf-8"), std::string::npos);
        }
    }
    auto unknown = testutil::raw_http(s->port, request("GET", "/live/unknown", "Host: 127.0.0.1:" + port));
    EXPECT_NE(unknown.find("\r\n\r\nunknown session"), std::string::npos);
    // A path without a route gives an empty 404, while the handler's own 404 has a text, so the
    // two can be told apart.
    auto nowhere = testutil::raw_http(s->port, request("GET", "/nowhere", "Host: 127.0.0.1:" + port));
    EXPECT_NE(nowhere.find("Content-Length: 0"), std::string::npos) << nowhere;
}

TEST(LoopbackServer, RoutesThatOptOutOfTheHostRuleAndWrongMethods) {
    auto s = core::loopback::start(options());
    ASSERT_TRUE(s);
    auto opt = testutil::raw_http(s->port, request("OPTIONS", "/live/anything", "Host: evil.example"));
    EXPECT_EQ(testutil::status_of(opt), 204);
    // The path has routes, though none for DELETE, and that gives 405 where an unknown path gives
    // 404.
    auto del = testutil::raw_http(s->port, request("DELETE", "/live/known", "Host: 127.0.0.1:" + std::to_string(s->port)));
    EXPECT_EQ(testutil::status_of(del), 405);
}

TEST(LoopbackServer, KeepAliveBodyLimitAndHeaderDeadline) {
    auto s = core::loopback::start(options());
    ASSERT_TRUE(s);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s->port) + "\r\n";
    // Two requests on one connection, the first with a body.
    std::string two = "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" +
                      "GET /live/known HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    // Both requests are sent in one go. The server has to take exactly 5 body bytes off the
    // connection, or it would look for the second request line in the wrong place.
    auto both = testutil::raw_http(s->port, two);
    EXPECT_NE(both.find("hello"), std::string::npos);
    EXPECT_NE(both.find("live " + std::to_string(s->port)), std::string::npos);

    // A body above the limit ends the connection without an answer from the handler.
    std::string big = "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'b');
    auto refused = testutil::raw_http(s->port, big);
    // An echo of the 5000 bytes would contain this run of 100; the limit is 1024.
    EXPECT_EQ(refused.find(std::string(100, 'b')), std::string::npos);

    // A client that never finishes its header is dropped after the deadline.
    auto t0 = std::chrono::steady_clock::now();
    auto partial = testutil::raw_http(s->port, "GET /live/known HTTP/1.1\r\n", "", 5000ms);
    EXPECT_TRUE(partial.empty());
    // Stays clearly under the 5 s given to raw_http(), so an end caused by the reader's own limit
    // would not count as a drop by the server.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4000ms);
}

// A head that trickles in a byte at a time still has to be complete within the deadline of its
// first byte (500 ms here), not within 500 ms of each byte.
TEST(LoopbackServer, ATricklingHeadIsCutAtItsDeadline) {
    auto s = core::loopback::start(options());
    ASSERT_TRUE(s);
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), s->port});
    const auto t0 = std::chrono::steady_clock::now();
    // No blank line follows, so the head stays incomplete whatever is added below.
    asio::write(sock, asio::buffer(std::string("GET /live/known HTTP/1.1\r\n")));
    boost::system::error_code ec;
    // One header byte every 100 ms for up to 5 s; the server ends the connection long before.
    while (std::chrono::steady_clock::now() - t0 < 5s) {
        std::this_thread::sleep_for(100ms);
        asio::write(sock, asio::buffer("X", 1), ec);
        if (ec) break;
        char c;
        // Non-blocking for this one read: a connection that is open and silent gives would_block
        // and the loop goes on, while a close or an answer ends it. It is switched back because
        // the write of the next round expects a blocking socket. The read is needed since a write
        // can still succeed after the other side has closed.
        sock.non_blocking(true);
        auto n = sock.read_some(asio::buffer(&c, 1), ec);
        sock.non_blocking(false);
        if ((ec && ec != asio::error::would_block) || n > 0) break;
        ec.clear();
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    // Five times the deadline, which leaves room on a slow machine. A deadline counted anew from
    // each byte would keep the trickle going for the full 5 s.
    EXPECT_LT(took, 2500ms) << "the connection was still open after a trickle of " << took / 1ms << " ms";
}

TEST(LoopbackServer, ConnectionsPastTheCapAreClosedAtOnce) {
    auto o = options();
    o.max_connections = 3;
    o.header_timeout = 10s;  // the idle three stay open for the test
    auto s = core::loopback::start(std::move(o));
    ASSERT_TRUE(s);
    const std::string ok = "GET /live/known HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s->port) + "\r\nConnection: close\r\n\r\n";
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 3; ++i) {
        idle.emplace_back(io);
        idle.back().connect({asio::ip::make_address("127.0.0.1"), s->port});
    }
    // The fourth is refused whatever it asks, until one of the three goes.
    bool refused = false;
    // connect() can return before the server has accepted and counted a connection, so the extra
    // one may be served at first. An empty answer means it was closed unserved.
    for (int i = 0; i < 100 && !refused; ++i) refused = testutil::raw_http(s->port, ok, "", 1000ms).empty();
    EXPECT_TRUE(refused);
    for (auto& c : idle) c.close();
    std::string answer;
    // The server learns of the closed connections with some delay, so an attempt that fails is
    // repeated after 10 ms.
    for (int i = 0; i < 200 && testutil::status_of(answer) != 200; ++i) {
        answer = testutil::raw_http(s->port, ok, "", 1000ms);
        if (testutil::status_of(answer) != 200) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(testutil::status_of(answer), 200) << "served again once connections closed";
}

// Checks both halves of a stop: the listener goes at once, while the answer in progress runs to
// its regular end, including a chunk that was queued after the stop.
TEST(LoopbackServer, StreamsChunksAndStopsGracefully) {
    auto [tx, rx] = core::make_chunk_queue(8);
    // Shared, because the stream goes on reading from it after the handler has returned.
    auto rx_shared = std::make_shared<core::ChunkReceiver>(std::move(rx));
    core::loopback::Options o;
    o.routes.push_back({http::verb::get, "/s", [rx_shared](Exchange&) -> asio::awaitable<Answer> {
                            core::loopback::Stream s;
                            s.head.result(http::status::ok);
                            s.head.set(http::field::content_type, "video/mp2t");
                            s.next = [rx_shared]() { return rx_shared->receive(); };
                            co_return s;
                        }});
    auto s = core::loopback::start(std::move(o));
    ASSERT_TRUE(s);
    const auto port = s->port;
    std::string got;
    // raw_http() blocks until the answer is over, so it runs on its own thread while this one
    // feeds the queue.
    std::thread reader([&] {
        got = testutil::raw_http(port, request("GET", "/s", "Host: 127.0.0.1:" + std::to_string(port)), "", 5000ms);
    });
    ASSERT_TRUE(tx.try_send(core::Chunk(std::string("first"))));
    std::this_thread::sleep_for(100ms);
    // Stop while the stream runs: no new connections, the running one finishes.
    s->shutdown.send(core::Signal{});
    std::this_thread::sleep_for(100ms);
    EXPECT_THROW(testutil::raw_http(port, request("GET", "/s", "Host: 127.0.0.1:" + std::to_string(port))),
                 boost::system::system_error);
    ASSERT_TRUE(tx.try_send(core::Chunk(std::string("second"))));
    // Without its sender the queue comes to an end, and with it the body. This has to come before
    // join(), since the reader waits for that end.
    tx.release();
    reader.join();
    EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
    EXPECT_NE(got.find("first"), std::string::npos);
    EXPECT_NE(got.find("second"), std::string::npos);
    // The chunk of length zero marks a complete body; a connection cut by the stop would lack it.
    EXPECT_NE(got.find("\r\n0\r\n\r\n"), std::string::npos) << got;
}

std::string lower(std::string s) {
    // The cast matters: tolower() is undefined for a negative char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sends five requests over one connection, four of them answered by a 204 from a different source
// each: a reply to GET, one to HEAD, a stream and the OPTIONS route.
TEST(LoopbackServer, AnswersWithoutBodyCarryNoLengthOrChunking) {
    core::loopback::Options o = options();
    for (auto verb : {http::verb::get, http::verb::head}) {
        // A handler that sets the length of its empty body: the 204 still goes out without it.
        o.routes.push_back({verb, "/empty", [](Exchange&) -> asio::awaitable<Answer> {
                                core::loopback::Reply r;
                                r.msg.result(http::status::no_content);
                                r.msg.content_length(0);
                                co_return r;
                            }});
    }
    o.routes.push_back({http::verb::get, "/empty-stream", [](Exchange&) -> asio::awaitable<Answer> {
                            core::loopback::Stream s;
                            s.head.result(http::status::no_content);
                            // Ends at its first call. Even so no closing chunk may go out, as its
                            // bytes would stand in front of the next answer.
                            s.next = []() -> asio::awaitable<std::optional<core::Chunk>> { co_return std::nullopt; };
                            co_return s;
                        }});
    auto s = core::loopback::start(std::move(o));
    ASSERT_TRUE(s);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s->port) + "\r\n";
    // All on one connection: the answer after them is only read right when their framing is.
    const std::string requests = "GET /empty HTTP/1.1\r\n" + host + "\r\n" + "HEAD /empty HTTP/1.1\r\n" + host + "\r\n" +
                                 "GET /empty-stream HTTP/1.1\r\n" + host + "\r\n" + "OPTIONS /live/x HTTP/1.1\r\n" + host +
                                 "\r\n" + "GET /live/known HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    const std::string all = testutil::raw_http(s->port, requests);
    std::vector<std::string> answers;
    // Cuts the text at the status lines. The search goes on from at + 1 so as not to find the same
    // one again; npos takes the rest as the last piece and ends the loop.
    for (std::size_t at = all.find("HTTP/1.1 "); at != std::string::npos;) {
        const std::size_t next = all.find("HTTP/1.1 ", at + 1);
        answers.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_EQ(answers.size(), 5u) << all;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(testutil::status_of(answers[i]), 204) << answers[i];
        // Compared in lower case, because the spelling of header names is free.
        EXPECT_EQ(lower(answers[i]).find("content-length"), std::string::npos) << answers[i];
        EXPECT_EQ(lower(answers[i]).find("transfer-encoding"), std::string::npos) << answers[i];
    }
    EXPECT_NE(answers[4].find("\r\n\r\nlive " + std::to_string(s->port)), std::string::npos) << answers[4];
}

// A body source: each step answers a chunk now (text), waits `pause` first, or ends (nullopt).
struct Step {
    std::optional<std::string> text;
    bool ready = false;  // offered through `ready` rather than `next`
    std::chrono::milliseconds pause{0};
};

// Plays the steps through the two ways a server can ask: next waits for a chunk, ready hands over
// one that is already there. Both work on one shared list and position, so a step is given out
// once and in order. With sized the body gets a Content-Length, otherwise it goes out chunked.
core::loopback::Stream scripted(std::vector<Step> steps, bool sized) {
    auto st = std::make_shared<std::pair<std::vector<Step>, std::size_t>>(std::move(steps), 0);
    core::loopback::Stream s;
    s.head.result(http::status::ok);
    if (sized) {
        std::size_t n = 0;
        // A step without text marks the end and adds nothing to the length.
        for (const auto& step : st->first) n += step.text ? step.text->size() : 0;
        s.head.content_length(n);
    }
    s.next = [st]() -> asio::awaitable<std::optional<core::Chunk>> {
        auto& [steps, at] = *st;
        // A step marked ready is refused here. A server that awaited it without asking ready first
        // would see the body end early, and the comparison of the bytes would fail.
        if (at == steps.size() || steps[at].ready) co_return std::nullopt;
        // The step is copied and the position moved on before the wait, so nothing after it
        // depends on the list.
        const Step step = steps[at++];
        if (step.pause.count() > 0) {
            asio::steady_timer t(co_await asio::this_coro::executor, step.pause);
            co_await t.async_wait(asio::use_awaitable);
        }
        if (!step.text) co_return std::nullopt;
        co_return core::Chunk(*step.text);
    };
    s.ready = [st]() -> std::optional<core::Chunk> {
        auto& [steps, at] = *st;
        if (at == steps.size() || !steps[at].ready) return std::nullopt;
        // A step marked ready needs a text, since it is read here without a test.
        return core::Chunk(*steps[at++].text);
    };
    return s;
}

// "a" is awaited while "b" and "c" are ready, so the three share one chunk of length 3; "d" is
// awaited again and goes out alone, followed by the closing chunk. The sized route has to give the
// same 4 bytes without chunk framing.
TEST(LoopbackServer, ChunksAlreadyThereGoOutInOneWriteWithTheOneAwaited) {
    const std::vector<Step> steps = {{"a"}, {"b", true}, {"c", true}, {"d"}, {std::nullopt}};
    core::loopback::Options o = options();
    o.routes.push_back({http::verb::get, "/sized", [steps](Exchange&) -> asio::awaitable<Answer> { co_return scripted(steps, true); }});
    o.routes.push_back({http::verb::get, "/chunked", [steps](Exchange&) -> asio::awaitable<Answer> { co_return scripted(steps, false); }});
    auto s = core::loopback::start(std::move(o));
    ASSERT_TRUE(s);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s->port);
    auto sized = testutil::raw_http(s->port, request("GET", "/sized", host));
    EXPECT_NE(sized.find("Content-Length: 4\r\n"), std::string::npos) << sized;
    EXPECT_EQ(sized.substr(sized.find("\r\n\r\n") + 4), "abcd");
    auto chunked = testutil::raw_http(s->port, request("GET", "/chunked", host));
    EXPECT_EQ(chunked.substr(chunked.find("\r\n\r\n") + 4), "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n") << chunked;
}

// A silent source gives the server nothing to write, so a failed write can't reveal that the
// reader has gone. The server has to notice the closed connection by itself and drop the source.
TEST(LoopbackServer, AReaderLeavingWhileTheSourceIsSilentEndsTheAnswer) {
    // The body source says "x", then waits for a notification that never comes.
    struct Seen {
        // The handler stores the pointer on a server thread while the test polls it, hence the
        // lock.
        std::mutex mu;
        std::weak_ptr<int> body;  // lives as long as the answer's source
    };
    auto seen = std::make_shared<Seen>();
    core::loopback::Options o = options();
    o.routes.push_back({http::verb::get, "/silent", [seen](Exchange&) -> asio::awaitable<Answer> {
                            // Once the handler has returned, the closure in next holds the
                            // reference, so the weak pointer expires when the server destroys the
                            // stream. The value also serves as the mark that "x" was sent.
                            auto body = std::make_shared<int>(0);
                            {
                                std::lock_guard lk(seen->mu);
                                seen->body = body;
                            }
                            core::loopback::Stream s;
                            s.head.result(http::status::ok);
                            auto never = std::make_shared<core::Notify>();
                            s.next = [body, never]() -> asio::awaitable<std::optional<core::Chunk>> {
                                // exchange() gives back the old value: 0 on the first call, which
                                // sends "x", and 1 on the next, which goes on to the wait.
                                if (std::exchange(*body, 1) == 0) co_return core::Chunk(std::string("x"));
                                co_await never->async_wait();
                                co_return std::nullopt;
                            };
                            co_return s;
                        }});
    o.routes.push_back({http::verb::get, "/slow", [](Exchange&) -> asio::awaitable<Answer> {
                            co_return scripted({{"a"}, {"b", false, 100ms}, {std::nullopt}}, false);
                        }});
    auto s = core::loopback::start(std::move(o));
    ASSERT_TRUE(s);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s->port);
    {
        // The block ends after the first chunk has been read, so the source is known to be running
        // when the socket closes.
        asio::io_context io;
        asio::ip::tcp::socket sock(io);
        sock.connect({asio::ip::make_address("127.0.0.1"), s->port});
        asio::write(sock, asio::buffer(request("GET", "/silent", host)));
        std::string got;
        char buf[1024];
        while (got.find("\r\n1\r\nx\r\n") == std::string::npos) got.append(buf, sock.read_some(asio::buffer(buf)));
    }
    auto gone = [&] {
        std::lock_guard lk(seen->mu);
        return seen->body.expired();
    };
    // Polls for up to 5 s, 250 times 20 ms, and goes on as soon as the source is gone.
    for (int i = 0; i < 250 && !gone(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone()) << "the silent source outlived its reader";

    // A next request sent while an answer streams is no departure: both are answered in full.
    auto both = testutil::raw_http(s->port, "GET /slow HTTP/1.1\r\n" + host + "\r\n\r\n" + request("GET", "/live/known", host));
    EXPECT_NE(both.find("1\r\na\r\n1\r\nb\r\n0\r\n\r\n"), std::string::npos) << both;
    EXPECT_NE(both.find("live " + std::to_string(s->port)), std::string::npos) << both;
}

// Eight threads ask one slot for a server at the same time. The start function may run in several
// of them, but one result is kept and its port goes to all callers.
TEST(LoopbackServer, ConcurrentStartsShareOnePortAndOnlyOneServerRuns) {
    core::loopback::ServerSlot slot;
    std::vector<std::uint16_t> ports(8);
    std::vector<std::thread> ts;
    std::atomic<int> starts{0};
    for (int i = 0; i < 8; ++i) {
        ts.emplace_back([&, i] {
            auto p = slot.ensure([&] {
                ++starts;
                std::this_thread::sleep_for(20ms);  // widen the window
                return core::loopback::start(options());
            });
            // Each thread writes its own element, so the vector needs no lock; 0 marks a failed
            // start.
            ports[i] = p ? *p : 0;
        });
    }
    for (auto& t : ts) t.join();
    for (auto p : ports) EXPECT_EQ(p, ports[0]);
    // With a single start the threads would not have raced, and the checks on the losers would
    // prove nothing.
    EXPECT_GE(starts.load(), 2);
    std::this_thread::sleep_for(100ms);
    // The winner answers; the others stopped listening.
    EXPECT_EQ(testutil::status_of(testutil::raw_http(ports[0], request("GET", "/live/known", "Host: 127.0.0.1:" + std::to_string(ports[0])))), 200);
    EXPECT_EQ(slot.port(), ports[0]);
    // With a server in place the slot answers from what it holds. Had it called this function, the
    // error would come back instead of the port.
    auto again = slot.ensure([&]() -> core::Result<core::loopback::Started> { return core::fail("must not start"); });
    EXPECT_EQ(*again, ports[0]);
}

// {name} takes exactly one segment, which can't be empty, and {*rest} takes the remainder with its
// slashes. Text after a capture has to match to the end, so "streams" does not pass for "stream".
TEST(LoopbackServer, RouteMatching) {
    const std::tuple<const char*, const char*, bool, const char*> cases[] = {
        {"/live/{id}", "/live/abc", true, "abc"},
        {"/live/{id}", "/live/", false, ""},
        {"/live/{id}", "/live/a/b", false, ""},
        {"/{token}/{*rest}", "/tok/stream/x.mkv", true, "stream/x.mkv"},
        {"/forward/{id}/stream", "/forward/t1/stream", true, "t1"},
        {"/forward/{id}/stream", "/forward/t1/streams", false, ""},
    };
    for (auto [pattern, path, ok, capture] : cases) {
        auto m = core::loopback::match_route(pattern, path);
        EXPECT_EQ(m.has_value(), ok) << pattern << " " << path;
        // An unexpected match has already failed above and may lack the key that at() asks for.
        if (m && ok) {
            auto key = std::string(pattern).find("{*rest}") != std::string::npos ? "rest" : "id";
            if (std::string(pattern).find("{token}") != std::string::npos) key = "rest";
            EXPECT_EQ(m->at(key), capture);
        }
    }
}

}  // namespace
