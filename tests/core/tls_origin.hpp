/*
 * The constructor does the whole setup: it makes a key and certificate in a directory of its own,
 * loads both into the TLS context, binds a listener and starts one thread that runs the
 * io_context. After that, accept() re-arms itself for each connection and spawns a serve()
 * coroutine, which does one handshake, reads one request and writes one response. The coroutines
 * share that single thread, so they need no locking among themselves.
 */
#pragma once
// An HTTPS origin for tests with a self-signed certificate for 127.0.0.1, made at test time with the
// openssl command. Every request is answered 200 "secure", or 302 to `redirect_to` when set.

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace testutil {

class TlsOrigin {
public:
    TlsOrigin() : ctx_(boost::asio::ssl::context::tls_server), acceptor_(io_) {
        // The pid keeps test processes apart and the counter keeps several origins in one process
        // apart, so none overwrites another's key.
        dir_ = std::filesystem::temp_directory_path() / ("plim-tls-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key().string() + "' -out '" +
                          cert().string() + "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
        ctx_.use_certificate_chain_file(cert().string());
        ctx_.use_private_key_file(key().string(), boost::asio::ssl::context::pem);
        // Port 0 lets the system pick a free port, which local_endpoint() reports once the socket
        // is bound.
        boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.bind(ep);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        // An accept must be pending before the thread starts, because run() returns as soon as the
        // io_context has no work.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TlsOrigin() {
        // stop() makes run() return although an accept is still pending. The join comes before the
        // members are destroyed, as the handlers use them.
        io_.stop();
        thread_.join();
        // The overload with an error code does not throw for a failed removal, which would end the
        // process from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    std::filesystem::path cert() const { return dir_ / "cert.pem"; }
    // Set before the first request.
    std::string redirect_to;

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path key() const { return dir_ / "key.pem"; }
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
            if (ec) return;
            boost::asio::co_spawn(io_, serve(std::move(s)), boost::asio::detached);
            accept();
        });
    }
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket s) {
        namespace http = boost::beast::http;
        try {
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket> st(std::move(s), ctx_);
            co_await st.async_handshake(boost::asio::ssl::stream_base::server, boost::asio::use_awaitable);
            boost::beast::flat_buffer buf;
            http::request<http::string_body> req;
            co_await http::async_read(st, buf, req, boost::asio::use_awaitable);
            http::response<http::string_body> res(http::status::ok, req.version());
            res.body() = "secure";
            if (!redirect_to.empty()) {
                res.result(http::status::found);
                res.set(http::field::location, redirect_to);
            }
            res.keep_alive(false);
            // Content-Length is computed from the body here, so the body must be set before.
            res.prepare_payload();
            co_await http::async_write(st, res, boost::asio::use_awaitable);
        } catch (...) {
        }
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context ctx_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::filesystem::path dir_;
    std::thread thread_;
};

}  // namespace testutil
