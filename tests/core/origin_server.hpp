#pragma once
// The server under the test origins that need threads of their own (independent of the runtime
// under test, as a benchmark's peer must be) or the bare connection (a body cut short, a stall, a
// length that lies): it listens on a loopback address with a port of its own and runs `serve` for
// each connection, each on a strand of its own, until it is destroyed. An owner whose `serve`
// uses its members declares the server after them (it is stopped first).

#include <boost/asio.hpp>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace testutil {

class OriginServer {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using Serve = std::function<boost::asio::awaitable<void>(Socket)>;

    explicit OriginServer(Serve serve, int threads = 1, std::string_view address = "127.0.0.1")
        : serve_(std::move(serve)) {
        namespace asio = boost::asio;
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind({asio::ip::make_address(address), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept(), asio::detached);
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~OriginServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    OriginServer(const OriginServer&) = delete;
    OriginServer& operator=(const OriginServer&) = delete;

    std::uint16_t port() const { return port_; }

    // CPU time of the server's first thread so far (benchmarks leave it out of the measured side).
    std::chrono::nanoseconds cpu_time() {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(threads_.front().native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return {};
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

private:
    boost::asio::awaitable<void> accept() {
        namespace asio = boost::asio;
        for (;;) {
            auto [ec, sock] = co_await acceptor_.async_accept(asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            auto ex = sock.get_executor();
            asio::co_spawn(ex, serve_(std::move(sock)), asio::detached);
        }
    }

    Serve serve_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace testutil
