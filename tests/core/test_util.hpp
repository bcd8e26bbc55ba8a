#pragma once
// Helpers for native tests: run a coroutine to completion, talk raw HTTP, count children.

#include <boost/asio.hpp>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace testutil {

namespace asio = boost::asio;

template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> aw) {
    co_return co_await std::move(aw);
}

// Runs `aw` on its own strand of the runtime and waits for its result (rethrows its exception).
template <class T>
T run(asio::awaitable<T> aw, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto strand = asio::make_strand(core::Runtime::get().executor());
    if constexpr (std::is_void_v<T>) {
        auto fut = asio::co_spawn(strand, std::move(aw), asio::use_future);
        if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test coroutine timed out");
        fut.get();
    } else {
        auto fut = asio::co_spawn(strand, wrap_optional(std::move(aw)), asio::use_future);
        if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test coroutine timed out");
        return std::move(*fut.get());
    }
}

// Process ids of this process's children that still exist (zombies included).
inline std::vector<int> children() {
    std::vector<int> out;
    const int self = ::getpid();
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(st, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
        if (ppid == self) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// Waits until no child is left (reaping is asynchronous); true when none is.
inline bool no_children_within(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (children().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return children().empty();
}

// Sends raw bytes to 127.0.0.1:port and reads until the peer closes or `until` appears.
inline std::string raw_http(std::uint16_t port, const std::string& bytes, const std::string& until = "",
                            std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(bytes));
    std::string out;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + limit;
    s.non_blocking(true);
    while (std::chrono::steady_clock::now() < end) {
        boost::system::error_code ec;
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            if (!until.empty() && out.find(until) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (ec) break;
        out.append(buf, n);
    }
    return out;
}

// The status code of a raw HTTP answer, 0 when there is none.
inline int status_of(const std::string& answer) {
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(answer.c_str() + 9);
}

}  // namespace testutil
