#pragma once
// An origin for the remux proxy's tests and benchmark: a route that serves a file with byte ranges
// (and can require an Authorization), reached through 127.0.0.2 so that the proxy reads it through
// its forward route, as it reads every upstream but its own loopback neighbours.

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/origin_server.hpp"
#include "core/test_origin.hpp"

namespace remuxtest {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using core::loopback::Answer;
using core::loopback::Exchange;

// Bytes an origin route handed out, and the bodies still being sent, per Range value asked for (""
// without Range).
struct Served {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::uint64_t> bytes_by_range;
    std::map<std::string, int> open_by_range;
    std::atomic<int> open_bodies{0};
    std::uint64_t bytes(const std::string& range) {
        std::lock_guard lk(mu);
        return bytes_by_range[range];
    }
    void opened(const std::string& range) {
        ++open_bodies;
        std::lock_guard lk(mu);
        ++open_by_range[range];
    }
    void closed(const std::string& range) {
        --open_bodies;
        std::lock_guard lk(mu);
        --open_by_range[range];
        cv.notify_all();
    }
    // Waits until no body for `range` is being sent.
    bool wait_closed(const std::string& range, std::chrono::milliseconds limit) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return open_by_range[range] == 0; });
    }
};

// A file of `size` bytes (`bytes` when given, else generated) served with byte ranges: 200 whole, 206
// for "bytes=a-" and "bytes=a-b", 416 beyond the end. With `auth`, anything else gets 401. Extra
// headers that must not reach the converter come with every answer. Stops after `hold_after`
// bytes and then keeps the connection open without data (a stalled upstream).
struct FileRoute {
    const std::string* bytes = nullptr;
    std::uint64_t size = 0;
    std::optional<std::string> auth;
    std::shared_ptr<Served> served = std::make_shared<Served>();
    std::uint64_t hold_after = UINT64_MAX;

    static FileRoute serving(const std::string* bytes, std::optional<std::string> auth = std::nullopt) {
        FileRoute r;
        r.bytes = bytes;
        r.auth = std::move(auth);
        return r;
    }
    // `size` bytes of "x".
    static FileRoute generated(std::uint64_t size) {
        FileRoute r;
        r.size = size;
        return r;
    }

    testutil::Origin::Fn fn() const {
        auto self = *this;
        return [self](Exchange& ex) -> asio::awaitable<Answer> {
            const std::uint64_t total = self.bytes ? self.bytes->size() : self.size;
            if (self.auth && ex.request[http::field::authorization] != *self.auth)
                co_return testutil::Origin::text(http::status::unauthorized, "authorization required");
            std::string range(ex.request[http::field::range]);
            std::uint64_t from = 0, to = total - 1;
            bool partial = false;
            if (!range.empty()) {
                unsigned long long a = 0, b = 0;
                int n = std::sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b);
                if (n < 1 || a >= total) {
                    co_return testutil::Origin::text(http::status::range_not_satisfiable, "",
                                                     {{"content-range", "bytes */" + std::to_string(total)}});
                }
                from = a;
                if (n == 2 && b < total) to = b;
                partial = true;
            }
            core::loopback::Stream s;
            s.head.result(partial ? http::status::partial_content : http::status::ok);
            s.head.set(http::field::content_type, "video/x-matroska");
            s.head.content_length(to - from + 1);
            s.head.set(http::field::accept_ranges, "bytes");
            if (partial)
                s.head.set(http::field::content_range, "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(total));
            s.head.set("x-origin-secret", "internal");
            s.head.set(http::field::set_cookie, "sid=1");
            s.head.set(http::field::etag, "\"v1\"");
            s.head.set(http::field::cache_control, "no-store");
            struct Body {
                std::shared_ptr<Served> served;
                std::string range;
                std::uint64_t pos, end, hold_after;
                const std::string* bytes;
                Body(std::shared_ptr<Served> s, std::string r, std::uint64_t p, std::uint64_t e, std::uint64_t h, const std::string* b)
                    : served(std::move(s)), range(std::move(r)), pos(p), end(e), hold_after(h), bytes(b) {
                    served->opened(range);
                }
                ~Body() { served->closed(range); }
            };
            auto body = std::make_shared<Body>(self.served, range, from, to + 1, self.hold_after, self.bytes);
            s.next = [body]() -> asio::awaitable<std::optional<core::Chunk>> {
                if (body->pos >= body->end) co_return std::nullopt;
                if (body->pos >= body->hold_after) {
                    asio::steady_timer t(co_await asio::this_coro::executor, 120s);
                    co_await t.async_wait(asio::use_awaitable);
                    co_return std::nullopt;
                }
                std::uint64_t n = std::min<std::uint64_t>({64 * 1024, body->end - body->pos, body->hold_after - body->pos});
                core::Chunk c = body->bytes ? core::Chunk(body->bytes->substr(body->pos, n)) : core::Chunk(std::string(n, 'x'));
                body->pos += n;
                {
                    std::lock_guard lk(body->served->mu);
                    body->served->bytes_by_range[body->range] += n;
                }
                co_return c;
            };
            co_return s;
        };
    }
};

// Makes an origin on 127.0.0.1 reachable at 127.0.0.2 (an upstream the converter does not read
// itself): a byte relay with its own thread; an end or error on one side ends the other.
class Relay {
public:
    explicit Relay(std::uint16_t target)
        : target_(target), server_([this](Socket s) { return link(std::make_shared<Socket>(std::move(s))); }, 1, "127.0.0.2") {}
    std::uint16_t port() const { return server_.port(); }

private:
    using Socket = asio::ip::tcp::socket;
    asio::awaitable<void> link(std::shared_ptr<Socket> in) {
        auto out = std::make_shared<Socket>(in->get_executor());
        auto [ec] = co_await out->async_connect({asio::ip::make_address("127.0.0.1"), target_}, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // Small writes go out at once, as from any relay that cares for latency.
        boost::system::error_code ignored;
        in->set_option(asio::ip::tcp::no_delay(true), ignored);
        out->set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::co_spawn(in->get_executor(), pump(in, out), asio::detached);
        asio::co_spawn(in->get_executor(), pump(out, in), asio::detached);
    }
    static asio::awaitable<void> pump(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
        std::vector<char> buf(64 * 1024);
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            if (n) {
                auto [wec, w] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), asio::as_tuple(asio::use_awaitable));
                if (wec) ec = wec;
            }
            if (ec) {
                boost::system::error_code ignored;
                from->close(ignored);
                to->close(ignored);
                co_return;
            }
        }
    }
    std::uint16_t target_;
    testutil::OriginServer server_;
};

// An origin reached through 127.0.0.2, so the proxy reads it through its forward route.
class RemoteOrigin : public testutil::Origin {
public:
    explicit RemoteOrigin(std::vector<std::pair<std::string, Fn>> routes) : Origin(std::move(routes)), relay_(port()) {}
    std::string remote_url(std::string_view path) const {
        return "http://127.0.0.2:" + std::to_string(relay_.port()) + std::string(path);
    }

private:
    Relay relay_;
};

}  // namespace remuxtest
