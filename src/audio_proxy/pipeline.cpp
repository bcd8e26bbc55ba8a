#include "audio_proxy/pipeline.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace audio_proxy {

namespace asio = boost::asio;

// How long output is gathered into one chunk after its first bytes are read.
constexpr std::chrono::milliseconds kGatherWindow{20};
// Room in the output pipe, so that the converter does not wait on a full pipe while output is
// gathered; reads then come back full and are sent without a wait until the backlog is gone.
constexpr int kPipeBytes = 1 << 20;

namespace {

asio::awaitable<void> fetch(SessionPtr s, std::string url, std::optional<std::string> user_agent,
                            std::optional<std::string> authorization, core::Child::Pipe in) {
    core::http::Request req;
    req.url = std::move(url);
    req.follow_redirects = true;
    req.max_redirects = 5;
    req.decompress = false;
    if (user_agent) req.headers.push_back({"user-agent", *user_agent});
    req.authorization = std::move(authorization);
    auto transfer = core::http::Client::shared().start(std::move(req));
    auto head = co_await transfer->head();
    if (!head) {
        s->finish_with_error("OTHER:upstream fetch failed: " + head.error().message);
        co_return;
    }
    if (head->status < 200 || head->status > 299) {
        s->finish_with_error("OTHER:upstream status " + std::to_string(head->status));
        co_return;
    }
    bool received = false;
    boost::system::error_code ignored;
    in.non_blocking(true, ignored);
    for (;;) {
        auto chunk = co_await transfer->next();
        if (!chunk) {
            s->finish_with_error("OTHER:upstream stream error: " + chunk.error().message);
            co_return;
        }
        if (!*chunk) break;
        if ((*chunk)->empty()) continue;
        received = true;
        // A chunk mostly fits in the pipe at once: written here, it saves a trip through the runtime.
        const auto bytes = (*chunk)->buffer();
        boost::system::error_code ec;
        std::size_t n = in.write_some(bytes, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
        if (!ec && n < bytes.size()) {
            auto [rest_ec, rest] = co_await asio::async_write(in, bytes + n, asio::as_tuple(asio::use_awaitable));
            ec = rest_ec;
            n += rest;
        }
        if (ec || n == 0) co_return;  // the converter closed its input or ended: the watchdog reports it
    }
    if (!received) s->finish_with_error("OTHER:upstream sent no data");
    // Leaving closes the converter's input.
}

core::ChunkSender current_client(AudioSession& s) {
    std::lock_guard lk(s.client_mu);
    return s.current_client;
}

// Queues `chunk` for `client`, waiting while its queue is full; empties the slot if that player has gone.
asio::awaitable<void> send_to(AudioSession& s, core::ChunkSender client, core::Chunk chunk) {
    if (!client) co_return;
    s.sending = true;
    bool ok;
    try {
        ok = co_await client.send(std::move(chunk));
    } catch (...) {
        s.sending = false;
        throw;
    }
    s.sending = false;
    if (!ok) {
        std::lock_guard lk(s.client_mu);
        if (s.current_client.same_queue(client)) s.current_client.release();
    }
}

// The converter's output pipe taken off the reactor for a while: the kernel wakes an epoll waiter
// for every write into a watched pipe, and the converter writes packet by packet.
class Unwatched {
public:
    explicit Unwatched(core::Child::Pipe& pipe) : pipe_(pipe), fd_(pipe.release()) {}
    Unwatched(const Unwatched&) = delete;
    Unwatched& operator=(const Unwatched&) = delete;
    ~Unwatched() {
        boost::system::error_code ec;
        pipe_.assign(fd_, ec);
        if (ec) ::close(fd_);  // the next read fails and ends the output
    }

    // Appends what the pipe holds after the `n` bytes in `buf`, up to its size. Sets `ec` on the end
    // of output or a read error.
    std::size_t take_pending(std::vector<char>& buf, std::size_t n, boost::system::error_code& ec) const {
        while (n < buf.size()) {
            const ssize_t got = ::read(fd_, buf.data() + n, buf.size() - n);
            if (got > 0) {
                n += static_cast<std::size_t>(got);
            } else if (got == 0) {
                ec = asio::error::eof;
                break;
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, boost::system::system_category());
                break;
            }
        }
        return n;
    }

private:
    core::Child::Pipe& pipe_;
    int fd_;
};

asio::awaitable<void> output(SessionPtr s, core::Child::Pipe out, core::SignalSender first) {
    std::vector<char> buf(65536);
    boost::system::error_code ignored;
    out.non_blocking(true, ignored);  // for take_pending; the flag stays with the pipe when it is unwatched
    (void)::fcntl(out.native_handle(), F_SETPIPE_SZ, kPipeBytes);  // the default 64 KiB still works, with more waits
    asio::steady_timer window(co_await asio::this_coro::executor);
    for (;;) {
        auto [ec, n] = co_await out.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Who gets these bytes is settled as they are read.
        auto client = current_client(*s);
        if (!ec && n > 0 && n < buf.size() && first.sent_or_closed()) {
            // Each chunk costs a few thread wake-ups on its way to the player, so what the converter
            // writes within the window goes with these bytes. The first output is never held.
            Unwatched pipe(out);
            window.expires_after(kGatherWindow);
            co_await window.async_wait(asio::use_awaitable);
            auto now = current_client(*s);
            if (!now.same_queue(client)) {
                // A newer player connected meanwhile: it gets only what is read from now on.
                s->mark_activity();
                co_await send_to(*s, std::move(client), core::Chunk::copy_of(buf.data(), n));
                n = 0;
                client = std::move(now);
            }
            n = pipe.take_pending(buf, n, ec);
        }
        if (n > 0) {
            if (!first.sent_or_closed()) first.send(core::Signal{});
            s->mark_activity();
            co_await send_to(*s, std::move(client), core::Chunk::copy_of(buf.data(), n));
        }
        if (ec) co_return;  // end of output or a read error; an unsent first-output signal is released
    }
}

}  // namespace

core::Task spawn_fetch_task(SessionPtr session, std::string url, std::optional<std::string> user_agent,
                            std::optional<std::string> authorization, core::Child::Pipe converter_stdin) {
    return converter::spawn_task(fetch(std::move(session), std::move(url), std::move(user_agent), std::move(authorization),
                                       std::move(converter_stdin)),
                                 "audio proxy fetch");
}

core::Task spawn_output_task(SessionPtr session, core::Child::Pipe out, core::SignalSender first) {
    return converter::spawn_task(output(std::move(session), std::move(out), std::move(first)), "audio proxy output");
}

}  // namespace audio_proxy
