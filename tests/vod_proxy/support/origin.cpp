/*
 * Serves one byte source over HTTP/1.1, with a coroutine that handles a connection's requests one
 * after another: it parses a request, logs it, picks a status from the Range header and streams
 * the body. The source and its size are set before the server starts, so sessions read them
 * without a lock. Options and the request log are shared between sessions and the test's calls
 * under one mutex, while the release flag is atomic. Shutdown must release held sessions first,
 * then destroy the server, then close the file.
 */
#include "vod_proxy/support/origin.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "core/origin_server.hpp"

namespace test_origin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Names match without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> Seen::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (beast::iequals(k, name)) return v;
    return std::nullopt;
}

// The body comes from `bytes` when that is set and from `fd` otherwise.
struct Origin::Impl : std::enable_shared_from_this<Origin::Impl> {
    std::shared_ptr<const std::string> bytes;
    int fd = -1;
    std::uint64_t size = 0;

    mutable std::mutex mu;
    Options opts;              // guarded by mu
    std::vector<Seen> log;     // guarded by mu
    // Nothing sets this back to false, so after one release later requests that match hold_range
    // pass straight through.
    std::atomic<bool> released{false};
    std::optional<testutil::OriginServer> server;

    // Returns a copy, so one answer uses the same settings from start to end even if set_options()
    // runs meanwhile.
    Options options() const {
        std::lock_guard lk(mu);
        return opts;
    }

    // For memory, `off` must not exceed `size`, or the subtraction wraps around; session() keeps
    // to this by staying within [first, last]. With size 10, off 8 and n 64 it copies 2 bytes.
    // Zero means end of file or a read error.
    std::size_t read(std::uint64_t off, char* out, std::size_t n) const {
        if (bytes) {
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - off));
            std::memcpy(out, bytes->data() + off, n);
            return n;
        }
        // pread takes its own offset, so connections sharing the descriptor don't disturb each
        // other's position.
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(off));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    // "bytes=a-b" / "bytes=a-" → [first, last]; nothing for other forms.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view v, std::uint64_t size) {
        if (v.substr(0, 6) != "bytes=") return std::nullopt;
        v.remove_prefix(6);
        const auto dash = v.find('-');
        // A dash at the front is the suffix form, such as "bytes=-500"; it yields nothing, and the
        // caller then answers 200 with the whole body.
        if (dash == std::string_view::npos || dash == 0) return std::nullopt;
        std::uint64_t a = 0, b = size ? size - 1 : 0;
        if (std::from_chars(v.data(), v.data() + dash, a).ptr != v.data() + dash) return std::nullopt;
        if (dash + 1 < v.size()) {
            // The number must reach the end of the text, so a list such as "bytes=0-1,3-4" stops
            // at the comma and is refused.
            if (std::from_chars(v.data() + dash + 1, v.data() + v.size(), b).ptr != v.data() + v.size())
                return std::nullopt;
            // An end beyond the file is clamped: with size 100, "bytes=90-500" becomes 90 to 99.
            b = std::min(b, size ? size - 1 : 0);
        }
        return std::pair{a, b};
    }

    asio::awaitable<void> session(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buf;
        std::optional<std::size_t> current;  // the request being answered
        try {
            for (;;) {
                http::request<http::empty_body> req;
                co_await http::async_read(stream, buf, req, asio::use_awaitable);
                Seen seen{std::string(req.method_string()), std::string(req.target()), {}, false};
                for (const auto& f : req) seen.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                std::size_t index;
                {
                    std::lock_guard lk(mu);
                    // Logged before any hold, so a test can wait for a held request to show up.
                    // The index is kept rather than a reference, because another connection's
                    // push_back may move the elements.
                    log.push_back(seen);
                    index = log.size() - 1;
                }
                current = index;
                const Options o = options();
                const auto range_header = seen.header("Range");
                if (o.hold_range && range_header == o.hold_range) {
                    asio::steady_timer t(co_await asio::this_coro::executor);
                    // Polling with a timer suspends only this coroutine and leaves the server's
                    // threads free for other connections.
                    while (!released) {
                        t.expires_after(std::chrono::milliseconds(5));
                        co_await t.async_wait(asio::use_awaitable);
                    }
                }

                std::uint64_t first = 0, last = size ? size - 1 : 0;
                unsigned status = 200;
                std::string extra;
                if (range_header && !o.ignore_range) {
                    auto r = parse_range(*range_header, size);
                    // With size 100, "bytes=100-" parses as 100 to 99 and gets 416, as does a
                    // reversed range. An empty source answers 416 to every range that parses.
                    if (r && r->first < size && r->first <= r->second) {
                        std::tie(first, last) = *r;
                        status = 206;
                        extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                std::to_string(size) + "\r\n";
                    } else if (r) {
                        status = 416;
                        extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
                    }
                }
                // Both ends are inclusive, so 0 to 99 is 100 bytes. Size 0 needs its own case,
                // since first and last are then both 0 and would give 1.
                const std::uint64_t length = status == 416 || size == 0 ? 0 : last - first + 1;
                std::string head = "HTTP/1.1 " + std::to_string(status) +
                                   (status == 200 ? " OK" : status == 206 ? " Partial Content" : " Range Not Satisfiable") +
                                   "\r\nContent-Type: " + o.content_type + "\r\nContent-Length: " + std::to_string(length) +
                                   "\r\nAccept-Ranges: bytes\r\n" + extra;
                for (const auto& [k, v] : o.extra_headers) head += k + ": " + v + "\r\n";
                head += "\r\n";
                co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
                if (req.method() != http::verb::head) {
                    std::vector<char> chunk(o.write_chunk);
                    std::uint64_t sent = 0;
                    while (sent < length) {
                        // Content-Length has already promised the full length, so the client sees
                        // a short body. Returning here skips the catch block, which leaves both
                        // `completed` and `aborted` false. With a cut at 100 and chunks of 64, the
                        // writes are 64 and 36 bytes.
                        if (o.cut_after && sent >= *o.cut_after) co_return;  // the stream's end closes it
                        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - sent));
                        if (o.cut_after) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *o.cut_after - sent));
                        const std::size_t n = read(first + sent, chunk.data(), want);
                        if (n == 0) co_return;
                        co_await asio::async_write(stream, asio::buffer(chunk.data(), n), asio::use_awaitable);
                        sent += n;
                    }
                }
                {
                    std::lock_guard lk(mu);
                    log[index].completed = true;
                }
                // Between requests nothing is current, so a client that closes an idle keep-alive
                // connection marks no entry as aborted.
                current.reset();
                if (!req.keep_alive()) break;
            }
        } catch (const std::exception&) {
            // The client went away.
            if (current) {
                std::lock_guard lk(mu);
                log[*current].aborted = true;
            }
        }
        beast::error_code ec;
        // The error code overload keeps a socket the client has already closed from throwing here.
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    }

    void start(Options o) {
        opts = std::move(o);
        // The handler holds a plain `this`, so the server must be destroyed while Impl is still
        // alive; ~Origin() does that through stop().
        server.emplace([this](tcp::socket s) { return session(std::move(s)); }, 2);
    }

    void stop() {
        // Held sessions leave their wait loop once this is set. The descriptor is closed last
        // because sessions read from it.
        released = true;
        server.reset();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Origin::Origin(std::shared_ptr<const std::string> bytes, Options options) : impl_(std::make_shared<Impl>()) {
    impl_->bytes = std::move(bytes);
    impl_->size = impl_->bytes->size();
    impl_->start(std::move(options));
}

Origin::Origin(const std::filesystem::path& file, Options options) : impl_(std::make_shared<Impl>()) {
    impl_->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Thrown before the server exists, so a missing file leaves nothing running.
    if (impl_->fd < 0) throw std::runtime_error("cannot open " + file.string());
    impl_->size = std::filesystem::file_size(file);
    impl_->start(std::move(options));
}

Origin::~Origin() { impl_->stop(); }

std::uint16_t Origin::port() const { return impl_->server->port(); }

std::string Origin::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

// The copy can be inspected while traffic goes on. `completed` is set after the last write, so a
// client that has just received the whole body may still find it false.
std::vector<Seen> Origin::seen() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log;
}

std::size_t Origin::request_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log.size();
}

void Origin::release() { impl_->released = true; }

void Origin::set_options(Options options) {
    std::lock_guard lk(impl_->mu);
    impl_->opts = std::move(options);
}

}  // namespace test_origin
