/*
 * Gives tests a blocking view of asynchronous code. Events are appended under a mutex to one log
 * and wake the waiting test, whose predicate then looks through the whole log again from the
 * start. Commands go the other way: a coroutine is spawned on the runtime's executor while the
 * calling thread blocks on a future for its result or exception. The HTTP helper uses neither and
 * makes plain blocking socket calls on a context of its own. The log is cumulative, so a wait can
 * also be met by events recorded before it was called.
 */
#pragma once
// What the download and playback tests share: the recorded vault events, commands run on the real
// runtime, SHA-256, and a raw HTTP/1.1 client that shows exactly how a response ended.

#include <openssl/evp.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "support.hpp"

namespace vault::test {

using namespace std::chrono_literals;

struct Event {
    std::string name;
    boost::json::value payload;
    std::chrono::steady_clock::time_point at;
    // The accessors throw when the payload is not an object or lacks the key. states(), wait_end()
    // and wait_state() call id() on the events they pass, so an event without a string "id" breaks
    // them.
    std::string id() const { return std::string(payload.as_object().at("id").as_string()); }
    std::string str(const char* key) const { return std::string(payload.as_object().at(key).as_string()); }
    std::uint64_t num(const char* key) const { return payload.as_object().at(key).to_number<std::uint64_t>(); }
};

// Acts as the event sink for as long as it lives. The sink holds a plain `this`, so the log must
// outlive whatever still emits.
class EventLog {
public:
    EventLog() {
        core::events::set_sink([this](std::string name, boost::json::value payload) {
            std::lock_guard lock(mu_);
            events_.push_back({std::move(name), std::move(payload), std::chrono::steady_clock::now()});
            cv_.notify_all();
        });
    }
    ~EventLog() { core::events::set_sink(nullptr); }

    // Returns a copy, so callers can go through the events without holding the lock while new ones
    // arrive.
    std::vector<Event> all() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // The states of one download in order, with "done" and "error:<reason>:<message>" for the end.
    std::vector<std::string> states(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : all()) {
            if (e.id() != id) continue;
            if (e.name == "qz:vault-state") out.push_back(e.str("state"));
            if (e.name == "qz:vault-done") out.push_back("done");
            if (e.name == "qz:vault-error") out.push_back("error:" + e.str("reason") + ":" + e.str("message"));
        }
        return out;
    }
    // Waits until `pred` holds over the events (or the time is up); answers whether it held.
    bool wait(const std::function<bool(const std::vector<Event>&)>& pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mu_);
        // The predicate is checked before the first sleep and runs with `mu_` held. It must use
        // the vector it is given: calling all() or states() from inside would lock the same mutex
        // again.
        return cv_.wait_for(lock, limit, [&] { return pred(events_); });
    }
    // Done, error and the state "stopped" count as an end; a pause does not. An end left by an
    // earlier run of the same id satisfies this at once.
    bool wait_end(const std::string& id, std::chrono::milliseconds limit = 10s) {
        return wait([&](const std::vector<Event>& evs) {
            for (const auto& e : evs) {
                if (e.id() != id) continue;
                if (e.name == "qz:vault-done" || e.name == "qz:vault-error") return true;
                if (e.name == "qz:vault-state" && e.str("state") == "stopped") return true;
            }
            return false;
        }, limit);
    }
    // `count` is a total over the whole log, so waiting for the "downloading" of a second run
    // takes a `count` of 2.
    bool wait_state(const std::string& id, const std::string& state, int count = 1, std::chrono::milliseconds limit = 10s) {
        return wait([&](const std::vector<Event>& evs) {
            int n = 0;
            for (const auto& e : evs)
                if (e.id() == id && e.name == "qz:vault-state" && e.str("state") == state) ++n;
            return n >= count;
        }, limit);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Polls `pred` every millisecond until it holds or the time is up.
inline bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs an asynchronous command on the process's runtime and waits for its answer.
template <class T>
T on_runtime(boost::asio::awaitable<T> aw) {
    std::promise<T> p;
    auto f = p.get_future();
    // The lambda captures nothing because its closure is a temporary that may be gone before the
    // coroutine finishes; parameters live in the coroutine frame instead. The bare pointer to `p`
    // holds because this function stays in f.get() until the promise is set.
    boost::asio::co_spawn(
        core::Runtime::get().executor(),
        [](boost::asio::awaitable<T> aw, std::promise<T>* p) -> boost::asio::awaitable<void> {
            try {
                p->set_value(co_await std::move(aw));
            } catch (...) {
                p->set_exception(std::current_exception());
            }
        }(std::move(aw), &p),
        boost::asio::detached);
    return f.get();
}

inline std::string sha256(std::string_view data) {
    unsigned char md[32];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High nibble first: the byte 0xa5 gives "a5", and 32 bytes give 64 characters.
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}
inline std::string sha256(const std::vector<std::uint8_t>& v) {
    return sha256(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

struct Response {
    int status = 0;
    // A repeated header keeps its last value here, while `order` lists each occurrence in its
    // original case.
    std::map<std::string, std::string> headers;  // lower-case names
    std::vector<std::string> order;             // header names as sent, in order
    std::string body;
    bool complete = false;  // the body reached its Content-Length
    std::chrono::milliseconds took{0};
    // A missing header and an empty one both give an empty string.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends `request_head` (everything up to and including the blank line) to 127.0.0.1:port and
// reads one response; the connection is closed afterwards. `head_only`: a HEAD response.
inline Response raw_request(std::uint16_t port, const std::string& request_head, bool head_only = false) {
    namespace asio = boost::asio;
    auto t0 = std::chrono::steady_clock::now();
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(sock, asio::buffer(request_head));
    std::string data;
    char buf[65536];
    Response r;
    boost::system::error_code ec;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        // Closed before the blank line arrived: the result keeps status 0 and `complete` false.
        if (ec) return r;
        data.append(buf, n);
    }
    std::string head = data.substr(0, head_end);
    // In "HTTP/1.1 200 OK" the three digits begin at offset 9.
    r.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        std::size_t end = head.find("\r\n", pos + 2);
        // `pos` is at the CRLF in front of the line. The last line has none after it, because
        // `head` was cut there, so it is taken to the end.
        std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.order.push_back(name);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = value;
        pos = end;
    }
    r.body = data.substr(head_end + 4);
    // Without a Content-Length no further body bytes are read, and chunked bodies are not decoded.
    std::size_t want = r.headers.contains("content-length") ? std::stoull(r.headers["content-length"]) : 0;
    if (head_only) want = 0;
    while (r.body.size() < want) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        if (ec) break;
        r.body.append(buf, n);
    }
    // Equality is required, so bytes beyond the declared length, or body bytes after a HEAD
    // response, also leave `complete` false.
    r.complete = r.body.size() == want;
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return r;
}

}  // namespace vault::test
