/*
 * Runs live sessions: each registration starts a converter process fed from an upstream address,
 * and a loopback server hands its output to a player. register_audio_transcode wires the child's
 * pipes to the session's tasks and then publishes the session in two places, the map used for
 * unregistering and the active slot read by handle_live. Sessions are moved out of those places
 * under a mutex and ended after it is released, so no teardown runs while a lock is held.
 */
#include "audio_proxy/proxy.hpp"

#include <boost/json/object.hpp>

#include "audio_proxy/commands.hpp"
#include "audio_proxy/discovery.hpp"
#include "audio_proxy/pipeline.hpp"
#include "core/converter.hpp"
#include "core/log.hpp"
#include "core/live_output.hpp"
#include "core/runtime.hpp"
#include "core/token.hpp"
#include "core/url.hpp"

namespace audio_proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using core::loopback::Answer;
using core::loopback::Exchange;

namespace {
constexpr const char* kTarget = "plim_tv::audio_proxy";
// Sent with refusals too, so that a page from another origin can read the status and text.
const std::vector<std::pair<std::string, std::string>> kCors = {{"access-control-allow-origin", "*"}};

// Connects a player to the active session by giving the session a new chunk queue and streaming
// from its other end. The output task looks up the current sender for each read, so it moves to
// the new player without being told.
asio::awaitable<Answer> handle_live(std::shared_ptr<ActiveSlot> active, Exchange& ex) {
    SessionPtr session;
    {
        std::lock_guard lk(active->mu);
        session = active->session;
    }
    // Only the active slot is consulted: an id that is still in the map but no longer active gets
    // a 404.
    if (!session || session->id != ex.params.at("session_id"))
        co_return core::loopback::text_reply(http::status::not_found, "unknown session", kCors);
    auto [tx, rx] = core::make_chunk_queue(kClientQueueChunks);
    core::ChunkSender previous;
    {
        // The newest player takes over. The earlier sender is moved out here and released after
        // the lock is dropped, so the output task waits for no more than the swap.
        std::lock_guard lk(session->client_mu);
        previous = std::move(session->current_client);
        session->current_client = std::move(tx);
    }
    previous.release();
    // The answer needs only the receiving end, so an open connection does not keep the session
    // alive.
    session.reset();
    co_return core::live_output::mpegts_stream(std::move(rx));
}

SessionPtr take_active(AudioProxyState& state) {
    std::lock_guard lk(state.active->mu);
    return std::exchange(state.active->session, nullptr);
}

void remove_session(AudioProxyState& state, const std::string& id) {
    std::lock_guard lk(state.sessions_mu);
    state.sessions.erase(id);
}
}  // namespace

// Options before "-i" apply to the input and those after it to the output, so the order matters.
// The "?" in "0:a:0?" makes audio optional, so a stream with video alone still converts; the video
// map has no such mark, so an input without video fails.
std::vector<std::string> build_ffmpeg_args() {
    return {"-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-probesize", "1000000",
            "-analyzeduration", "1000000", "-protocol_whitelist", std::string(core::converter::kProtocolWhitelist), "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?",
            "-c:v", "copy", "-c:a", "aac", "-af", "aresample=async=1:first_pts=0", "-ac", "2",
            "-b:a", "192k", "-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
}

// The route captures the shared slot, not a session, so one running server can serve successive
// sessions.
core::Result<core::loopback::Started> start_server(std::shared_ptr<ActiveSlot> active) {
    core::loopback::Options o;
    o.refusal_headers = kCors;
    o.log_target = kTarget;
    o.log_tag = "[audio-proxy] ";
    o.routes.push_back({http::verb::get, "/live/{session_id}",
                        [active](Exchange& ex) { return handle_live(active, ex); }});
    o.routes.push_back({http::verb::options, "/live/{session_id}", core::live_output::preflight, false});
    return core::loopback::start(std::move(o));
}

// Publishes a session without tearing down what it replaces; the caller has to end the earlier one
// first, as register_audio_transcode does. `replaced` is declared outside both scopes so that a
// last reference is dropped with neither mutex held.
void activate_session(AudioProxyState& state, SessionPtr session) {
    SessionPtr replaced;
    {
        std::lock_guard lk(state.sessions_mu);
        auto& slot = state.sessions[session->id];
        replaced = std::exchange(slot, session);
    }
    replaced.reset();
    {
        std::lock_guard lk(state.active->mu);
        replaced = std::exchange(state.active->session, std::move(session));
    }
}

std::shared_ptr<AudioProxyState> make_state() { return std::make_shared<AudioProxyState>(); }

asio::awaitable<core::CmdResult> register_audio_transcode(AudioProxyState& state, std::string url,
                                                          std::optional<std::string> user_agent,
                                                          std::optional<std::string> authorization,
                                                          std::optional<std::string> ffmpeg_path) {
    // The address is checked before anything is touched, so a bad one leaves the running session
    // as it was.
    auto parsed = core::url::parse(url);
    if (!parsed) co_return core::fail(core::cmd_error(core::code::other, parsed.error()));
    if (!core::url::is_http(*parsed)) co_return core::fail(core::cmd_error(core::code::other, "url must be http or https"));

    // Held to the end of the coroutine, across its waits. Without it, two registrations could both
    // find the slot empty, start a converter each, and the later would displace the earlier
    // without a teardown.
    auto guard = co_await state.register_lock.lock();

    // The earlier session ends before the new converter is looked for, so a failure in any later
    // step leaves no active session.
    if (auto previous = take_active(state)) {
        remove_session(state, previous->id);
        previous->teardown();
    }

    auto [ffmpeg, custom_error] = co_await resolve_with_cache(state, std::move(ffmpeg_path), false);
    // If a custom path was tried and nothing else answered either, its own error is returned in
    // place of the general one.
    if (!ffmpeg) co_return core::fail(custom_error ? *custom_error : core::cmd_error(core::code::not_found, "ffmpeg binary not found"));

    auto port = state.server.ensure([&] { return start_server(state.active); });
    if (!port) co_return core::fail(core::cmd_error(core::code::other, "failed to start audio proxy server: " + port.error()));

    core::SpawnSpec spec;
    spec.program = ffmpeg->path;
    spec.args = build_ffmpeg_args();
    // All three streams are piped: stdin takes the upstream body, stdout carries the converted
    // stream and stderr has a task of its own.
    spec.in = spec.out = spec.err = core::Stdio::pipe;
    auto child = core::Child::spawn(spec, core::Runtime::get().executor());
    if (!child) co_return core::fail(core::cmd_error(core::code::other, "failed to spawn ffmpeg: " + std::string(std::strerror(child.error()))));
    auto in = child->take_stdin();
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    if (!in) co_return core::fail(core::cmd_error(core::code::other, "ffmpeg stdin unavailable"));
    if (!out) co_return core::fail(core::cmd_error(core::code::other, "ffmpeg stdout unavailable"));
    if (!err) co_return core::fail(core::cmd_error(core::code::other, "ffmpeg stderr unavailable"));

    auto session = std::make_shared<AudioSession>(core::generate_token());
    // The output task sends this signal with its first bytes and the watchdog holds the receiving
    // end. If output ends earlier, the sender is released unsent.
    auto [first_tx, first_rx] = core::make_signal();
    session->adopt(std::move(*child));
    // The converter is handed the normalised address, as checked above.
    std::string upstream(parsed->buffer());
    std::vector<core::Task> tasks;
    tasks.push_back(spawn_fetch_task(session, upstream, std::move(user_agent), std::move(authorization), std::move(*in)));
    tasks.push_back(spawn_output_task(session, std::move(*out), std::move(first_tx)));
    tasks.push_back(converter::spawn_stderr_task(session, std::move(*err), "audio proxy stderr"));
    session->run(std::move(tasks), converter::spawn_watchdog(session, std::move(first_rx), state.timings, "audio proxy watchdog"));
    // Published last: until this call handle_live answers 404 for the new id, so a player cannot
    // attach before the tasks have been handed to the session.
    activate_session(state, session);

    boost::json::object reply;
    reply["sessionId"] = session->id;
    reply["localUrl"] = "http://127.0.0.1:" + std::to_string(*port) + "/live/" + session->id;
    co_return boost::json::value(std::move(reply));
}

asio::awaitable<core::CmdResult> unregister_audio_transcode(AudioProxyState& state, std::string session_id) {
    SessionPtr removed;
    {
        std::lock_guard lk(state.sessions_mu);
        auto it = state.sessions.find(session_id);
        // An unknown id is a success with null, so unregistering twice, or after a newer
        // registration removed the session, does no harm.
        if (it == state.sessions.end()) co_return boost::json::value(nullptr);
        removed = std::move(it->second);
        state.sessions.erase(it);
    }
    {
        std::lock_guard lk(state.active->mu);
        // The id is compared because the slot may hold another session by now, which must keep
        // running.
        if (state.active->session && state.active->session->id == session_id) state.active->session.reset();
    }
    removed->teardown();
    co_return boost::json::value(nullptr);
}

// Empties the active slot first, so new player requests are refused while the sessions end. The
// map is swapped into a local, which lets each session shut down without sessions_mu held.
void shutdown(AudioProxyState& state) {
    SessionPtr active;
    {
        std::lock_guard lk(state.active->mu);
        active = std::exchange(state.active->session, nullptr);
    }
    active.reset();
    std::map<std::string, SessionPtr> all;
    {
        std::lock_guard lk(state.sessions_mu);
        all.swap(state.sessions);
    }
    for (auto& [id, s] : all) s->shutdown();
}

}  // namespace audio_proxy
