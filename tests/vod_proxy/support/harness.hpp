#pragma once
// Test harness of the pass-through proxy: a player speaking plain HTTP/1.1 to the proxy, a
// recorder of the events the proxy emits, and helpers to run its commands on the runtime.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"

namespace harness {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

struct Response {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool cut = false;  // the connection ended before the body was complete

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (beast::iequals(k, name)) return v;
        return std::nullopt;
    }
};

struct Call {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // Host is "127.0.0.1:<port>" unless given
    http::verb method = http::verb::get;
    bool send_host = true;
};

inline Response request(std::uint16_t port, const Call& call) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    // Written by hand so that header values go out byte for byte.
    std::string head = std::string(http::to_string(call.method)) + " " + call.target + " HTTP/1.1\r\n";
    bool host_given = false;
    for (const auto& [k, v] : call.headers) {
        head += k + ": " + v + "\r\n";
        host_given = host_given || beast::iequals(k, "host");
    }
    if (call.send_host && !host_given) head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    head += "Connection: close\r\n\r\n";
    asio::write(sock, asio::buffer(head));
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (call.method == http::verb::head) parser.skip(true);
    Response out;
    beast::error_code ec;
    http::read(sock, buf, parser, ec);
    if (ec && ec != http::error::end_of_stream) out.cut = true;
    if (!parser.is_header_done()) throw std::runtime_error("no answer: " + ec.message());
    const auto& msg = parser.get();
    out.status = msg.result_int();
    for (const auto& f : msg) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = msg.body();
    return out;
}

// A player that reads slowly: `step` bytes at a time with a pause after each, so that the proxy's
// upstream gets ahead of it. Whole answer, framed by the connection's end.
inline Response slow_get(std::uint16_t port, const std::string& target, std::size_t step,
                         std::chrono::microseconds pause) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n";
    asio::write(sock, asio::buffer(head));
    std::string raw;
    std::vector<char> buf(step);
    for (;;) {
        beast::error_code ec;
        const std::size_t n = sock.read_some(asio::buffer(buf), ec);
        raw.append(buf.data(), n);
        if (ec) break;
        std::this_thread::sleep_for(pause);
    }
    Response out;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no answer");
    out.status = static_cast<unsigned>(std::stoul(raw.substr(9, 3)));
    out.body = raw.substr(end + 4);
    return out;
}

inline Response get(std::uint16_t port, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    return request(port, {target, std::move(headers)});
}

inline std::string sha256(std::string_view s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

// Records every event the core emits while it lives.
class Recorder {
public:
    struct Event {
        std::string name;
        json::value payload;
    };
    Recorder() {
        core::events::set_sink([this](std::string name, json::value payload) {
            std::lock_guard lk(mu_);
            events_.push_back({std::move(name), std::move(payload)});
            cv_.notify_all();
        });
    }
    ~Recorder() { core::events::set_sink({}); }

    std::vector<Event> all() const {
        std::lock_guard lk(mu_);
        return events_;
    }
    // The events named `name` whose "sessionId" is `session`.
    std::vector<json::value> of(std::string_view name, std::string_view session) const {
        std::vector<json::value> out;
        for (const auto& e : all())
            if (e.name == name && e.payload.as_object().at("sessionId").as_string() == session) out.push_back(e.payload);
        return out;
    }
    // Waits until `pred` holds over the events (at most 20 s).
    bool wait(const std::function<bool(const std::vector<Event>&)>& pred,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return pred(events_); });
    }
    json::value tracks_of(std::string_view session) const {
        const bool ok = wait([&](const auto& evs) {
            for (const auto& e : evs)
                if (e.name == "qz:vodproxy-tracks" && e.payload.as_object().at("sessionId").as_string() == session)
                    return true;
            return false;
        });
        if (!ok) throw std::runtime_error("no tracks event");
        return of("qz:vodproxy-tracks", session).front();
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> aw) {
    co_return co_await std::move(aw);
}

// Starts an awaitable on the runtime; wait() gives its result.
template <class T>
std::future<std::optional<T>> start(asio::awaitable<T> aw) {
    return asio::co_spawn(core::Runtime::get().executor(), as_optional(std::move(aw)), asio::use_future);
}

template <class T>
T wait(std::future<std::optional<T>>& fut) {
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error("timed out");
    return std::move(*fut.get());
}

template <class T>
T run(asio::awaitable<T> aw) {
    auto fut = start(std::move(aw));
    return wait(fut);
}

}  // namespace harness
