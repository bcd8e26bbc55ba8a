#include "audio_proxy/pipeline.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace audio_proxy {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// How long output is gathered into one chunk after its first bytes are read.
constexpr std::chrono::milliseconds kGatherWindow{20};
// Room in the output pipe, so that the converter does not wait on a full pipe while output is
// gathered; reads then come back full and are sent without a wait until the backlog is gone.
constexpr int kPipeBytes = 1 << 20;

namespace {
asio::any_io_executor own_strand() { return asio::make_strand(core::Runtime::get().executor()); }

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
        finish_with_error(*s, "OTHER:upstream fetch failed: " + head.error().message);
        co_return;
    }
    if (head->status < 200 || head->status > 299) {
        finish_with_error(*s, "OTHER:upstream status " + std::to_string(head->status));
        co_return;
    }
    bool received = false;
    boost::system::error_code ignored;
    in.non_blocking(true, ignored);
    for (;;) {
        auto chunk = co_await transfer->next();
        if (!chunk) {
            finish_with_error(*s, "OTHER:upstream stream error: " + chunk.error().message);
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
    if (!received) finish_with_error(*s, "OTHER:upstream sent no data");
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
                mark_activity(*s);
                co_await send_to(*s, std::move(client), core::Chunk::copy_of(buf.data(), n));
                n = 0;
                client = std::move(now);
            }
            n = pipe.take_pending(buf, n, ec);
        }
        if (n > 0) {
            if (!first.sent_or_closed()) first.send(core::Signal{});
            mark_activity(*s);
            co_await send_to(*s, std::move(client), core::Chunk::copy_of(buf.data(), n));
        }
        if (ec) co_return;  // end of output or a read error; an unsent first-output signal is released
    }
}

asio::awaitable<void> read_stderr(SessionPtr s, core::Child::Pipe err) { co_await s->stderr_tail.read_from(std::move(err)); }

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Completes when 'stall_seconds' whole seconds passed since the last output while no send waited.
// Sleeps until that can first be true instead of waking each 'stall_poll' (its least sleep).
asio::awaitable<void> wait_for_stdout_stall(SessionPtr s, Timings t) {
    const auto limit = std::chrono::seconds(t.stall_seconds);
    auto last_output = [&] {
        std::lock_guard lk(s->last_mu);
        return s->last_output;
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_output() + limit - Clock::now());
        co_await sleep(std::max(left, t.stall_poll));
        if (s->sending) continue;
        auto whole = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_output()).count();
        if (whole > t.stall_seconds - 1) co_return;
    }
}

// Lets the stderr task take the last lines after an exit (bounded).
asio::awaitable<void> settle_stderr(SessionPtr s, Timings t) { co_await s->stderr_tail.settle(t.stderr_grace); }

asio::awaitable<void> kill_and_reap(core::Child& child) {
    child.kill();
    (void)co_await child.wait();
}

// The outcome of an exit seen by the watchdog.
asio::awaitable<void> on_exit(SessionPtr s, core::Result<core::ExitStatus, int> st, Timings t) {
    if (st && st->success()) {
        teardown_io(*s);
        co_return;
    }
    co_await settle_stderr(s, t);
    if (!st) {
        finish_with_error(*s, "OTHER:ffmpeg wait failed: " + std::string(std::strerror(st.error())) + stderr_tail_suffix(*s));
    } else {
        finish_with_error(*s, "OTHER:ffmpeg exited with " + st->to_string() + stderr_tail_suffix(*s));
    }
}

asio::awaitable<void> watchdog(SessionPtr s, core::SignalReceiver first, Timings t) {
    std::optional<core::Child> child;
    {
        std::lock_guard lk(s->child_mu);
        child = std::move(s->child);
        s->child.reset();
    }
    if (!child) co_return;

    asio::steady_timer limit(co_await asio::this_coro::executor, t.first_output);
    auto phase1 = co_await (child->wait() || first.async_wait(asio::use_awaitable) ||
                            s->stop.async_wait(asio::use_awaitable) || limit.async_wait(asio::use_awaitable));
    switch (phase1.index()) {
        case 0: co_await on_exit(s, std::get<0>(std::move(phase1)), t); co_return;
        case 2: co_await kill_and_reap(*child); co_return;
        case 3: {
            co_await kill_and_reap(*child);
            finish_with_error(*s, "TIMEOUT:no output from ffmpeg within " +
                                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.first_output).count()) + "s");
            co_return;
        }
        default: break;  // first output, or its sender released unsent
    }
    auto phase2 = co_await (child->wait() || wait_for_stdout_stall(s, t) || s->stop.async_wait(asio::use_awaitable));
    switch (phase2.index()) {
        case 0: co_await on_exit(s, std::get<0>(std::move(phase2)), t); co_return;
        case 1: {
            co_await kill_and_reap(*child);
            co_await settle_stderr(s, t);
            finish_with_error(*s, "TIMEOUT:no output from ffmpeg for " + std::to_string(t.stall_seconds) + "s" + stderr_tail_suffix(*s));
            co_return;
        }
        default: co_await kill_and_reap(*child); co_return;
    }
}
}  // namespace

core::Task spawn_fetch_task(SessionPtr session, std::string url, std::optional<std::string> user_agent,
                            std::optional<std::string> authorization, core::Child::Pipe converter_stdin) {
    return core::Task::spawn(own_strand(),
                             fetch(std::move(session), std::move(url), std::move(user_agent), std::move(authorization),
                                   std::move(converter_stdin)),
                             "audio proxy fetch");
}

core::Task spawn_output_task(SessionPtr session, core::Child::Pipe out, core::SignalSender first) {
    return core::Task::spawn(own_strand(), output(std::move(session), std::move(out), std::move(first)), "audio proxy output");
}

core::Task spawn_stderr_task(SessionPtr session, core::Child::Pipe err) {
    return core::Task::spawn(own_strand(), read_stderr(std::move(session), std::move(err)), "audio proxy stderr");
}

core::Task spawn_watchdog(SessionPtr session, core::SignalReceiver first, Timings timings) {
    return core::Task::spawn(own_strand(), watchdog(std::move(session), std::move(first), timings), "audio proxy watchdog");
}

std::string stderr_tail_suffix(AudioSession& s) { return s.stderr_tail.suffix(); }

void mark_activity(AudioSession& s) {
    std::lock_guard lk(s.last_mu);
    s.last_output = Clock::now();
}

void finish_with_error(AudioSession& s, const std::string& detail) {
    const bool was = s.stopping.exchange(true);
    teardown_io(s);
    if (was) return;
    boost::json::object payload;
    payload["sessionId"] = s.id;
    payload["detail"] = detail;
    core::events::emit(kErrorEvent, std::move(payload));
}

void teardown_io(AudioSession& s) {
    s.stopping = true;
    s.stop.notify_one();
    {
        std::unique_lock lk(s.child_mu, std::try_to_lock);
        if (lk.owns_lock() && s.child) {
            s.child->kill();
            s.child.reset();  // the released child is reaped by the runtime
        }
    }
    std::vector<core::Task> tasks;
    {
        std::lock_guard lk(s.tasks_mu);
        tasks.swap(s.tasks);
    }
    for (auto& t : tasks) t.cancel();
}

void teardown_session(AudioSession& s) {
    teardown_io(s);
    core::Task w;
    {
        std::lock_guard lk(s.watchdog_mu);
        w = std::move(s.watchdog);
        s.watchdog = core::Task();
    }
    w.cancel();
}

}  // namespace audio_proxy
