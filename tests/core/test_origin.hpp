/*
 * Turns pairs of pattern and coroutine into a running server that records a request before
 * answering it. The constructor wraps each function in a handler that copies the request into a
 * mutex-guarded log and then awaits the function, so a test that holds its answer will find the
 * request in seen(). Handlers share ownership of the log with the Origin, and so never reach back
 * into the object itself. Construction throws when the server can't start.
 */
#pragma once
// An HTTP origin for tests, on 127.0.0.1 with a port of its own: routes answer through small
// lambdas; every request's path and headers are logged. Built on the loopback skeleton with the
// Host rule switched off (an origin must accept whatever Host a client sends).

#include <boost/beast/http.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "core/loopback_server.hpp"

namespace testutil {

namespace http = boost::beast::http;

// Holds copies of the request's parts, so an entry stays valid after the exchange is over.
// Repeated headers stay separate entries in the order received.
struct Seen {
    std::string target;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Ignores case, so "range" finds "Range", and gives the first match when a header is repeated.
    // An absent header is nullopt, an empty one an empty string.
    std::optional<std::string> header(std::string_view name) const {
        for (auto& [k, v] : headers)
            if (boost::beast::iequals(k, name)) return v;
        return std::nullopt;
    }
};

class Origin {
public:
    using Fn = std::function<boost::asio::awaitable<core::loopback::Answer>(core::loopback::Exchange&)>;

    // `routes`: pattern → answer, served for GET, POST and HEAD.
    explicit Origin(std::vector<std::pair<std::string, Fn>> routes) : log_(std::make_shared<Log>()) {
        core::loopback::Options o;
        for (auto& [pattern, fn] : routes) {
            // Each pattern becomes three routes, so two patterns register six.
            for (auto verb : {http::verb::get, http::verb::post, http::verb::head}) {
                o.routes.push_back(core::loopback::Route{
                    verb, pattern,
                    [fn, log = log_](core::loopback::Exchange& ex) -> boost::asio::awaitable<core::loopback::Answer> {
                        Seen s{std::string(ex.request.target()), std::string(ex.request.method_string()), {}, ex.request.body()};
                        for (auto& f : ex.request) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                        {
                            // The lock's scope closes before the co_await below: the function may
                            // suspend for long or resume on another thread, and a std::mutex must
                            // be released by the thread that locked it.
                            std::lock_guard lk(log->mu);
                            log->seen.push_back(std::move(s));
                        }
                        co_return co_await fn(ex);
                    },
                    false});
            }
        }
        auto started = core::loopback::start(std::move(o));
        if (!started) throw std::runtime_error(started.error());
        port_ = started->port;
        stop_ = std::move(started->shutdown);
    }

    std::uint16_t port() const { return port_; }
    // The path is appended as it stands, so it must bring its own leading slash.
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    // Returns a snapshot, which the caller can walk without the lock while further requests are
    // being logged.
    std::vector<Seen> seen() const {
        std::lock_guard lk(log_->mu);
        return log_->seen;
    }

    // Common answers.
    static core::loopback::Answer text(http::status st, std::string body,
                                       std::vector<std::pair<std::string, std::string>> headers = {}) {
        return core::loopback::text_reply(st, body, headers);
    }
    // The location is sent as given, so a test can pass a relative or an absolute target.
    static core::loopback::Answer redirect(int status, std::string location) {
        auto r = core::loopback::text_reply(static_cast<http::status>(status), "");
        r.msg.set(http::field::location, location);
        return r;
    }

private:
    struct Log {
        mutable std::mutex mu;
        std::vector<Seen> seen;
    };
    std::shared_ptr<Log> log_;
    std::uint16_t port_ = 0;
    core::SignalSender stop_;
};

}  // namespace testutil
