/*
 * Runs one coroutine per connection, which logs each request it reads, takes a snapshot of the
 * fault, file, redirect and latency for its path under one lock, and then waits and answers with
 * the lock released. Tests change the state from their own thread, so a change reaches requests
 * logged after it; the gate alone is asked again while a request waits. The answer is picked in a
 * fixed order: a dropped connection, a status from a fault or redirect, a 404, then the file,
 * whole or in part. Queued faults are used up one per request, while files and redirects stay in
 * force.
 */
#pragma once
// A real HTTP origin on 127.0.0.1 serving files by path (Boost.Beast on the shared origin server,
// its own thread) for the
// segmented-download tests and benchmarks: byte ranges, an added latency per request, faults
// queued per path, a gate that holds answers back, and a log of every request.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/origin_server.hpp"

namespace vault::test {

class HlsOrigin {
public:
    struct Request {
        std::string target, range, user_agent;
        int version = 11;
        std::chrono::steady_clock::time_point at;
        // Files, faults and redirects are looked up by this: "/v/seg1.ts?token=a" gives
        // "/v/seg1.ts". Without a '?' find returns npos and substr keeps the whole target.
        std::string path() const { return target.substr(0, target.find('?')); }
    };
    // `drop` is looked at before `status`. With both unset the file is served, yet the fault still
    // uses up its place in the queue and keeps a redirect from applying to that request.
    struct Fault {
        int status = 0;  // answer this status with `body` instead
        std::string body;
        std::string location;       // with a 3xx status
        bool ignore_range = false;  // answer 200 with the whole file
        std::optional<std::uint64_t> content_length;  // claim this length (with drop: send nothing)
        bool drop = false;          // close after the head
    };

    HlsOrigin() : server_([this](testutil::OriginServer::Socket s) { return session(std::move(s)); }) {}

    // CPU time of the origin's thread so far (benchmarks leave it out of the measured side).
    std::chrono::nanoseconds cpu_time() { return server_.cpu_time(); }

    std::string url(std::string_view target) const { return "http://127.0.0.1:" + std::to_string(port()) + std::string(target); }
    std::uint16_t port() const { return server_.port(); }

    void put(const std::string& path, std::string body, std::string type = "application/octet-stream") {
        std::lock_guard lock(mu_);
        // A file may be replaced while it is being answered: the session holds its own shared_ptr
        // to the old body, which lives until that session lets go of it.
        files_[path] = File{std::make_shared<const std::string>(std::move(body)), std::move(type)};
    }
    std::string content(const std::string& path) {
        std::lock_guard lock(mu_);
        return *files_.at(path).body;
    }
    // The next `times` requests of `path` get the fault.
    void fault(const std::string& path, Fault f, int times = 1) {
        std::lock_guard lock(mu_);
        for (int i = 0; i < times; ++i) faults_[path].push_back(f);
    }
    void set_latency(std::chrono::milliseconds d) {
        std::lock_guard lock(mu_);
        latency_ = d;
    }
    // While closed, requests whose path `held` picks wait before they are answered.
    void close_gate(std::function<bool(const std::string& path)> held) {
        std::lock_guard lock(mu_);
        // `held` runs on the origin's thread with mu_ locked, so it must not call methods of this
        // class that lock it, and what it captures must live until the gate is opened or replaced.
        gate_ = std::move(held);
    }
    void open_gate() {
        std::lock_guard lock(mu_);
        gate_ = nullptr;
    }
    // Every request of `from` is answered 302 to `to` (a path or an address).
    void redirect(const std::string& from, std::string to) {
        std::lock_guard lock(mu_);
        redirects_[from] = std::move(to);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::size_t count(const std::string& path_part) {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& r : requests_)
            if (r.path().find(path_part) != std::string::npos) ++n;
        return n;
    }
    void clear_log() {
        std::lock_guard lock(mu_);
        requests_.clear();
    }

private:
    struct File {
        std::shared_ptr<const std::string> body;
        std::string type;
    };

    bool gated(const std::string& path) {
        std::lock_guard lock(mu_);
        return gate_ && gate_(path);
    }

    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket sock) {
        namespace http = boost::beast::http;
        // Kept across requests: a read may take in bytes of the next request on the same
        // connection, and a buffer made anew in the loop would lose them.
        boost::beast::flat_buffer buf;
        try {
            for (;;) {
                http::request<http::empty_body> req;
                co_await http::async_read(sock, buf, req, boost::asio::use_awaitable);
                // Logged before any waiting, so a request held by latency or the gate already
                // shows in requests(), and `at` is close to its arrival.
                Request logged{std::string(req.target()), std::string(req[http::field::range]),
                               std::string(req[http::field::user_agent]), static_cast<int>(req.version()),
                               std::chrono::steady_clock::now()};
                const std::string path = logged.path();
                std::optional<Fault> fault;
                std::optional<File> file;
                std::chrono::milliseconds latency;
                {
                    // The block ends before the waits below: a session suspended with mu_ locked
                    // would block the tests and the origin's own thread.
                    std::lock_guard lock(mu_);
                    requests_.push_back(logged);
                    if (auto it = faults_.find(path); it != faults_.end() && !it->second.empty()) {
                        fault = it->second.front();
                        it->second.pop_front();
                    }
                    if (auto it = files_.find(path); it != files_.end()) file = it->second;
                    // A queued fault goes before a redirect: with one 503 queued on a redirected
                    // path, the first request gets 503 and the second 302.
                    if (auto it = redirects_.find(path); it != redirects_.end() && !fault)
                        fault = Fault{302, "", it->second, false, std::nullopt, false};
                    latency = latency_;
                }
                boost::asio::steady_timer t(sock.get_executor());
                if (latency.count() > 0) {
                    t.expires_after(latency);
                    co_await t.async_wait(boost::asio::use_awaitable);
                }
                // Polled, because opening the gate wakes nobody. Each gated() call takes and
                // releases the lock, so open_gate() can get in between, and a held request goes on
                // about 5 ms later at most.
                while (gated(path)) {
                    t.expires_after(std::chrono::milliseconds(5));
                    co_await t.async_wait(boost::asio::use_awaitable);
                }
                if (fault && fault->drop) {
                    http::response<http::empty_body> res{http::status::ok, 11};
                    // The head promises bytes that are not sent, and co_return then destroys the
                    // socket: a client told 5000 gets 0 of them and sees the body cut short.
                    res.content_length(fault->content_length.value_or(file ? file->body->size() : 1));
                    http::response_serializer<http::empty_body> sr(res);
                    co_await http::async_write_header(sock, sr, boost::asio::use_awaitable);
                    co_return;
                }
                if (fault && fault->status) {
                    http::response<http::string_body> res{static_cast<http::status>(fault->status), 11};
                    if (!fault->location.empty()) res.set(http::field::location, fault->location);
                    res.body() = fault->body;
                    res.prepare_payload();
                    res.keep_alive(req.keep_alive());
                    co_await http::async_write(sock, res, boost::asio::use_awaitable);
                    continue;
                }
                // The lookup was done before the waits, so a file put while this request was held
                // still gives 404 here.
                if (!file) {
                    http::response<http::string_body> res{http::status::not_found, 11};
                    res.body() = "no such file";
                    res.prepare_payload();
                    res.keep_alive(req.keep_alive());
                    co_await http::async_write(sock, res, boost::asio::use_awaitable);
                    continue;
                }
                const std::string& body = *file->body;
                // Both ends are inclusive; the check keeps size() - 1 from wrapping around for an
                // empty body.
                std::uint64_t first = 0, last = body.empty() ? 0 : body.size() - 1;
                bool partial = false;
                const std::string& range = logged.range;
                if (!(fault && fault->ignore_range) && range.rfind("bytes=", 0) == 0 && !body.empty()) {
                    std::uint64_t a = 0, b = 0;
                    const char* end = range.data() + range.size();
                    auto [p, e] = std::from_chars(range.data() + 6, end, a);
                    // For a body of 1000 bytes, "bytes=200-299" gives 200 to 299, "bytes=200-"
                    // keeps last at 999 because no second number parses, and "bytes=900-5000" is
                    // cut to 999. A start of 1000 or more fails this condition, and the whole file
                    // goes out with 200.
                    if (e == std::errc() && a < body.size() && p < end && *p == '-') {
                        first = a;
                        partial = true;
                        auto [q, e2] = std::from_chars(p + 1, end, b);
                        if (e2 == std::errc() && b >= a) last = std::min<std::uint64_t>(b, body.size() - 1);
                    }
                }
                http::response<http::string_body> res{partial ? http::status::partial_content : http::status::ok, 11};
                res.set(http::field::content_type, file->type);
                res.set(http::field::accept_ranges, "bytes");
                if (partial)
                    res.set(http::field::content_range, "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                             std::to_string(body.size()));
                res.body() = body.empty() ? std::string() : body.substr(first, last - first + 1);
                res.prepare_payload();
                res.keep_alive(req.keep_alive());
                co_await http::async_write(sock, res, boost::asio::use_awaitable);
            }
        } catch (const std::exception&) {
        }
    }

    // Guards the members below except server_.
    std::mutex mu_;
    std::map<std::string, File> files_;
    std::map<std::string, std::deque<Fault>> faults_;
    std::vector<Request> requests_;
    std::chrono::milliseconds latency_{0};
    std::function<bool(const std::string&)> gate_;
    std::map<std::string, std::string> redirects_;
    testutil::OriginServer server_;  // last: stopped before the members it serves from
};

}  // namespace vault::test
