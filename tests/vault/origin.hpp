#pragma once
// A real HTTP origin on 127.0.0.1 for the download tests and benchmarks (Boost.Beast on the
// shared origin server, its own thread). It serves one resource with ETag, Last-Modified and byte ranges, records every request,
// and takes a queue of faults, one per request, to play in order.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/origin_server.hpp"

namespace vault::test {

class Origin {
public:
    struct Request {
        std::string method, target, range, user_agent;
    };
    // What the next request gets; the default is the resource, honouring a Range.
    struct Fault {
        int status = 0;                        // answer this status with `body` instead
        std::string body;
        std::string content_type;              // for `status` answers, or to relabel the resource
        std::string location;                  // with a 3xx status
        bool ignore_range = false;             // answer 200 with everything
        std::optional<std::uint64_t> drop_after;  // send this many body bytes, then close
        bool stall = false;                    // with drop_after: keep the connection open, silent
        std::optional<std::string> range_reply;   // Content-Range to claim instead of the true one
        std::optional<std::string> etag;          // this answer's ETag instead of the resource's
        std::chrono::milliseconds pace{0};        // a pause before each 64 KiB of body
        std::uint32_t variant = 0;                // another version of the resource (other bytes)
    };

    // The resource's byte i is period[i % period.size()]: a prime period, so no chunk lines up.
    static constexpr std::size_t period_len = 1'000'003;

    explicit Origin(std::uint64_t size) : size_(size), period_(period_len) {
        std::uint32_t x = 0x9e3779b9u;
        for (auto& b : period_) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        server_.emplace([this](testutil::OriginServer::Socket s) { return session(std::move(s)); });
    }

    std::string url(std::string_view path = "/film.mp4") const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }
    std::uint16_t port() const { return server_->port(); }
    std::uint8_t byte(std::uint64_t i) const { return period_[i % period_len]; }
    // Bytes [offset, offset + n) of the resource (of one of its versions).
    void fill(std::uint64_t offset, std::uint8_t* out, std::size_t n, std::uint32_t variant = 0) const {
        std::size_t at = static_cast<std::size_t>((offset + variant) % period_len);
        while (n > 0) {
            const std::size_t k = std::min(n, period_len - at);
            std::memcpy(out, period_.data() + at, k);
            out += k;
            n -= k;
            at = 0;
        }
    }
    std::vector<std::uint8_t> content(std::uint32_t variant = 0) const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size_));
        fill(0, out.data(), out.size(), variant);
        return out;
    }
    std::uint64_t size() const { return size_; }

    void push(Fault f) {
        std::lock_guard lock(mu_);
        faults_.push_back(std::move(f));
    }
    void set_etag(std::string etag) {
        std::lock_guard lock(mu_);
        etag_ = std::move(etag);
    }
    void set_content_type(std::string type) {
        std::lock_guard lock(mu_);
        content_type_ = std::move(type);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket sock) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buf;
        try {
            for (;;) {
                http::request<http::empty_body> req;
                co_await http::async_read(sock, buf, req, boost::asio::use_awaitable);
                Fault fault;
                std::string etag, type;
                {
                    std::lock_guard lock(mu_);
                    requests_.push_back({std::string(req.method_string()), std::string(req.target()),
                                         std::string(req[http::field::range]), std::string(req[http::field::user_agent])});
                    if (!faults_.empty()) {
                        fault = std::move(faults_.front());
                        faults_.pop_front();
                    }
                    etag = etag_;
                    type = content_type_;
                }
                if (fault.status) {
                    http::response<http::string_body> res{static_cast<http::status>(fault.status), 11};
                    if (!fault.content_type.empty()) res.set(http::field::content_type, fault.content_type);
                    if (!fault.location.empty()) res.set(http::field::location, fault.location);
                    res.body() = fault.body;
                    res.prepare_payload();
                    res.keep_alive(req.keep_alive());
                    co_await http::async_write(sock, res, boost::asio::use_awaitable);
                    continue;
                }
                std::uint64_t first = 0, last = size_ - 1;
                bool partial = false;
                const std::string range(req[http::field::range]);
                if (!fault.ignore_range && range.rfind("bytes=", 0) == 0) {
                    std::uint64_t a = 0, b = 0;
                    const char* end = range.data() + range.size();
                    auto [p, e] = std::from_chars(range.data() + 6, end, a);
                    if (e == std::errc() && a < size_ && p < end && *p == '-') {
                        first = a;
                        partial = true;
                        auto [q, e2] = std::from_chars(p + 1, end, b);
                        if (e2 == std::errc() && b >= a) last = std::min(b, size_ - 1);
                    }
                }
                http::response<http::empty_body> res{partial ? http::status::partial_content : http::status::ok, 11};
                res.set(http::field::etag, fault.etag ? *fault.etag : etag);
                res.set(http::field::last_modified, "Wed, 21 Oct 2026 07:28:00 GMT");
                res.set(http::field::content_type, fault.content_type.empty() ? type : fault.content_type);
                res.set(http::field::accept_ranges, "bytes");
                if (partial)
                    res.set(http::field::content_range, fault.range_reply ? *fault.range_reply
                                                                          : "bytes " + std::to_string(first) + "-" +
                                                                                std::to_string(last) + "/" + std::to_string(size_));
                res.content_length(last - first + 1);
                res.keep_alive(req.keep_alive());
                http::response_serializer<http::empty_body> sr(res);
                co_await http::async_write_header(sock, sr, boost::asio::use_awaitable);
                if (req.method() == http::verb::head) continue;
                std::uint64_t left = last - first + 1;
                if (fault.drop_after) left = std::min(left, *fault.drop_after);
                const std::uint64_t block_len = fault.pace.count() > 0 ? 64 * 1024 : 1 << 20;
                std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(left, block_len)));
                std::uint64_t at = first;
                while (left > 0) {
                    if (fault.pace.count() > 0) {
                        boost::asio::steady_timer t(sock.get_executor(), fault.pace);
                        co_await t.async_wait(boost::asio::use_awaitable);
                    }
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                    fill(at, block.data(), n, fault.variant);
                    co_await boost::asio::async_write(sock, boost::asio::buffer(block.data(), n), boost::asio::use_awaitable);
                    at += n;
                    left -= n;
                }
                if (fault.drop_after) {
                    if (fault.stall) {
                        // Silent until the client gives up or the origin stops.
                        char c;
                        co_await sock.async_read_some(boost::asio::buffer(&c, 1), boost::asio::use_awaitable);
                    }
                    co_return;
                }
            }
        } catch (const std::exception&) {
        }
    }

    std::uint64_t size_;
    std::vector<std::uint8_t> period_;
    std::mutex mu_;
    std::deque<Fault> faults_;
    std::vector<Request> requests_;
    std::string etag_ = "\"v1\"";
    std::string content_type_ = "video/mp4";
    std::optional<testutil::OriginServer> server_;  // last: stopped before the members it serves from
};

}  // namespace vault::test
