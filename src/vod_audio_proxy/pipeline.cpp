#include "vod_audio_proxy/pipeline.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "core/events.hpp"

namespace vod_audio_proxy {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

long whole_seconds(std::chrono::milliseconds d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }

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
            s->mark_activity();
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
            s->mark_activity();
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
            s->mark_activity();
            // Once stopping, the output is read and dropped until it ends or the task is cancelled.
            if (!s->stopping) co_await send_to_current_client(s, core::Chunk::copy_of(buf.data(), n), t);
        }
        if (ec) co_return;  // end of output or a read error; an unsent first-output signal is released
    }
}

// Reported after the converter is gone (the session was already stopping, so not through
// finish_with_error).
void emit_client_timeout_if_disconnected(VodAudioSession& s) {
    if (!s.client_timed_out) return;
    boost::json::object payload;
    payload["sessionId"] = s.id;
    payload["detail"] = "TIMEOUT:playback client disconnected for " + std::to_string(whole_seconds(s.client_limit)) + "s" +
                        s.stderr_tail.suffix();
    core::events::emit(kErrorEvent, std::move(payload));
}

}  // namespace

core::Task spawn_output_task(SessionPtr session, core::Child::Pipe out, core::SignalSender first, Timings timings) {
    return converter::spawn_task(output(std::move(session), std::move(out), std::move(first), timings), "remux output");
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

void VodAudioSession::on_teardown() {
    core::ChunkSender dropped;
    {
        std::lock_guard lk(client_mu);
        dropped = std::exchange(current_client, core::ChunkSender());
    }
    dropped.release();
}

void VodAudioSession::on_stop() { client_changed.notify_one(); }

asio::awaitable<void> VodAudioSession::finished() {
    // The converter has finished: let the player have everything it wrote before the I/O goes.
    // The output may also have ended because the player timed out: that is still reported.
    if (!output_done) (void)co_await (output_ended.async_wait(asio::use_awaitable) || stop.async_wait(asio::use_awaitable));
    teardown_io();
    emit_client_timeout_if_disconnected(*this);
}

void VodAudioSession::stopped() {
    teardown_io();
    emit_client_timeout_if_disconnected(*this);
}

}  // namespace vod_audio_proxy
