#include "vod_audio_proxy/pipeline.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstring>

#include "core/events.hpp"
#include "core/runtime.hpp"

namespace vod_audio_proxy {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

asio::any_io_executor own_strand() { return asio::make_strand(core::Runtime::get().executor()); }

long whole_seconds(std::chrono::milliseconds d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

enum class Queued { pending, yes, receiver_gone };

// One queueing attempt whose outcome is recorded even when a racing branch wins: a chunk that
// made it into the queue must not be queued there a second time.
asio::awaitable<void> try_queue(core::ChunkSender client, core::Chunk chunk, std::shared_ptr<Queued> outcome) {
    const bool ok = co_await client.send(std::move(chunk));
    *outcome = ok ? Queued::yes : Queued::receiver_gone;
}

bool is_current(VodAudioSession& s, const core::ChunkSender& client) {
    std::lock_guard lk(s.client_mu);
    return s.current_client.same_queue(client);
}

// Hands `chunk` to the current player. Waits for one while there is none, and while its queue is
// full; a new player gets the chunk that was waiting. Each pass allows `client_limit`.
asio::awaitable<void> send_to_current_client(SessionPtr s, core::Chunk chunk, Timings t) {
    for (;;) {
        if (s->stopping) {
            s->sending = false;
            co_return;
        }
        core::ChunkSender client;
        {
            std::lock_guard lk(s->client_mu);
            client = s->current_client;
        }
        // Room in the queue: no need to wait for anything.
        if (client && client.try_send(chunk)) {
            s->sending = false;
            mark_activity(*s);
            if (is_current(*s, client)) co_return;
            continue;  // replaced meanwhile: the new player gets this chunk as well
        }
        s->sending = true;
        asio::steady_timer limit(co_await asio::this_coro::executor, t.client_limit);
        if (!client) {
            auto r = co_await (s->client_changed.async_wait(asio::use_awaitable) || limit.async_wait(asio::use_awaitable));
            if (r.index() == 0) continue;
            stop_after_client_disconnect(*s);
            co_return;
        }
        auto outcome = std::make_shared<Queued>(Queued::pending);
        auto r = co_await (try_queue(client, chunk, outcome) || s->client_changed.async_wait(asio::use_awaitable) ||
                           limit.async_wait(asio::use_awaitable));
        if (*outcome == Queued::yes) {
            s->sending = false;
            // A wait for the player is not converter silence: the stall clock starts again here.
            mark_activity(*s);
            if (is_current(*s, client)) co_return;
            continue;  // replaced meanwhile: the new player gets this chunk as well
        }
        if (*outcome == Queued::receiver_gone) {
            s->sending = false;
            {
                std::lock_guard lk(s->client_mu);
                if (s->current_client.same_queue(client)) s->current_client.release();
            }
            continue;
        }
        if (r.index() == 1) continue;  // another player: the attempt is abandoned
        stop_after_client_disconnect(*s);
        co_return;
    }
}

asio::awaitable<void> output(SessionPtr s, core::Child::Pipe out, core::SignalSender first, Timings t) {
    struct Ended {
        VodAudioSession& s;
        ~Ended() {
            s.output_done = true;
            s.output_ended.notify_one();
        }
    } ended{*s};
    std::vector<char> buf(kReadSize);
    boost::system::error_code ignored;
    out.non_blocking(true, ignored);
    for (;;) {
        auto [ec, n] = co_await out.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // The converter writes packet by packet: take what else is already in the pipe, so a chunk
        // carries up to a whole buffer instead of one packet.
        while (!ec && n > 0 && n < buf.size()) {
            boost::system::error_code more_ec;
            std::size_t more = out.read_some(asio::buffer(buf.data() + n, buf.size() - n), more_ec);
            n += more;
            if (more_ec == asio::error::would_block || more_ec == asio::error::try_again) break;
            if (more_ec) {
                ec = more_ec;
                break;
            }
            if (more == 0) break;
        }
        if (n > 0) {
            if (!first.sent_or_closed()) first.send(core::Signal{});
            mark_activity(*s);
            // Once stopping, the output is read and dropped until it ends or the task is cancelled.
            if (!s->stopping) co_await send_to_current_client(s, core::Chunk::copy_of(buf.data(), n), t);
        }
        if (ec) co_return;  // end of output or a read error; an unsent first-output signal is released
    }
}

asio::awaitable<void> read_stderr(SessionPtr s, core::Child::Pipe err) { co_await s->stderr_tail.read_from(std::move(err)); }

// Completes once `stall_seconds` whole seconds have passed since the last output while no chunk
// waited for the player.
asio::awaitable<void> wait_for_stall(SessionPtr s, Timings t) {
    for (;;) {
        co_await sleep(t.stall_poll);
        if (s->sending) continue;
        Clock::time_point last;
        {
            std::lock_guard lk(s->last_mu);
            last = s->last_output;
        }
        if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last).count() >= t.stall_seconds) co_return;
    }
}

asio::awaitable<void> kill_and_reap(core::Child& child) {
    child.kill();
    (void)co_await child.wait();
}

void emit_client_timeout_if_disconnected(VodAudioSession& s, Timings t) {
    if (!s.client_timed_out) return;
    boost::json::object payload;
    payload["sessionId"] = s.id;
    payload["detail"] = "TIMEOUT:playback client disconnected for " + std::to_string(whole_seconds(t.client_limit)) + "s" +
                        s.stderr_tail.suffix();
    core::events::emit(kErrorEvent, std::move(payload));
}

asio::awaitable<void> stop_path(SessionPtr s, core::Child& child, Timings t) {
    co_await kill_and_reap(child);
    teardown_io(*s);
    emit_client_timeout_if_disconnected(*s, t);
}

asio::awaitable<void> on_exit(SessionPtr s, core::Result<core::ExitStatus, int> st, Timings t) {
    if (st && st->success()) {
        // The converter has finished: let the player have everything it wrote before the I/O goes.
        // The output may also have ended because the player timed out: that is still reported.
        if (!s->output_done)
            (void)co_await (s->output_ended.async_wait(asio::use_awaitable) || s->stop.async_wait(asio::use_awaitable));
        teardown_io(*s);
        emit_client_timeout_if_disconnected(*s, t);
        co_return;
    }
    co_await s->stderr_tail.settle(t.stderr_grace);
    if (!st) finish_with_error(*s, "OTHER:ffmpeg wait failed: " + std::string(std::strerror(st.error())) + s->stderr_tail.suffix());
    else finish_with_error(*s, "OTHER:ffmpeg exited with " + st->to_string() + s->stderr_tail.suffix());
}

asio::awaitable<void> watchdog(SessionPtr s, core::SignalReceiver first, Timings t) {
    std::optional<core::Child> child;
    {
        std::lock_guard lk(s->child_mu);
        child = std::exchange(s->child, std::nullopt);
    }
    if (!child) co_return;

    asio::steady_timer limit(co_await asio::this_coro::executor, t.first_output);
    auto phase1 = co_await (child->wait() || first.async_wait(asio::use_awaitable) || s->stop.async_wait(asio::use_awaitable) ||
                            limit.async_wait(asio::use_awaitable));
    switch (phase1.index()) {
        case 0: co_await on_exit(s, std::get<0>(std::move(phase1)), t); co_return;
        case 2: co_await stop_path(s, *child, t); co_return;
        case 3:
            co_await kill_and_reap(*child);
            finish_with_error(*s, "TIMEOUT:no output from ffmpeg within " + std::to_string(whole_seconds(t.first_output)) + "s");
            co_return;
        default: break;  // first output, or its sender released unsent
    }
    auto phase2 = co_await (child->wait() || wait_for_stall(s, t) || s->stop.async_wait(asio::use_awaitable));
    switch (phase2.index()) {
        case 0: co_await on_exit(s, std::get<0>(std::move(phase2)), t); co_return;
        case 1:
            co_await kill_and_reap(*child);
            co_await s->stderr_tail.settle(t.stderr_grace);
            finish_with_error(*s, "TIMEOUT:no output from ffmpeg for " + std::to_string(t.stall_seconds) + "s" + s->stderr_tail.suffix());
            co_return;
        default: co_await stop_path(s, *child, t); co_return;
    }
}

}  // namespace

core::Task spawn_output_task(SessionPtr session, core::Child::Pipe out, core::SignalSender first, Timings timings) {
    return core::Task::spawn(own_strand(), output(std::move(session), std::move(out), std::move(first), timings),
                             "remux output");
}

core::Task spawn_stderr_task(SessionPtr session, core::Child::Pipe err) {
    return core::Task::spawn(own_strand(), read_stderr(std::move(session), std::move(err)), "remux stderr");
}

core::Task run_watchdog(SessionPtr session, core::SignalReceiver first, Timings timings) {
    return core::Task::spawn(own_strand(), watchdog(std::move(session), std::move(first), timings), "remux watchdog");
}

bool set_current_client(VodAudioSession& s, core::ChunkSender client) {
    core::ChunkSender previous;
    {
        std::lock_guard lk(s.client_mu);
        // Teardown marks the session stopping before it takes the client under this lock, so a
        // client set here is either released by that teardown or refused now.
        if (s.stopping) return false;
        previous = std::exchange(s.current_client, std::move(client));
    }
    previous.release();
    s.client_changed.notify_one();
    return true;
}

void stop_after_client_disconnect(VodAudioSession& s) {
    core::ChunkSender dropped;
    {
        std::lock_guard lk(s.client_mu);
        s.stopping = true;
        dropped = std::exchange(s.current_client, core::ChunkSender());
    }
    dropped.release();
    s.sending = false;
    s.client_timed_out = true;
    s.stop.notify_one();
    s.client_changed.notify_one();
}

void mark_activity(VodAudioSession& s) {
    std::lock_guard lk(s.last_mu);
    s.last_output = Clock::now();
}

void finish_with_error(VodAudioSession& s, const std::string& detail) {
    const bool was = s.stopping.exchange(true);
    teardown_io(s);
    if (was) return;
    boost::json::object payload;
    payload["sessionId"] = s.id;
    payload["detail"] = detail;
    core::events::emit(kErrorEvent, std::move(payload));
}

void teardown_io(VodAudioSession& s) {
    s.stopping = true;
    core::ChunkSender dropped;
    {
        std::lock_guard lk(s.client_mu);
        dropped = std::exchange(s.current_client, core::ChunkSender());
    }
    dropped.release();
    s.stop.notify_one();
    s.client_changed.notify_one();
    std::optional<core::Child> unowned;
    {
        std::lock_guard lk(s.child_mu);
        s.killer.kill();
        unowned = std::exchange(s.child, std::nullopt);
    }
    unowned.reset();  // a converter the watchdog never took: killed and reaped by the runtime
    std::vector<core::Task> tasks;
    {
        std::lock_guard lk(s.tasks_mu);
        tasks.swap(s.tasks);
    }
    for (auto& task : tasks) task.cancel();
}

void teardown_session(VodAudioSession& s) {
    teardown_io(s);
    core::Task w;
    {
        std::lock_guard lk(s.watchdog_mu);
        w = std::exchange(s.watchdog, core::Task());
    }
    w.cancel();
}

}  // namespace vod_audio_proxy
