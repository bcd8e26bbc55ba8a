// The remux commands: registration (one active session; the previous one ends first), unregistration
// and the exit-time shutdown.
#include <boost/json/object.hpp>

#include <fcntl.h>

#include <cstring>

#include "core/runtime.hpp"
#include "core/token.hpp"
#include "core/url.hpp"
#include "vod_audio_proxy/commands.hpp"
#include "vod_audio_proxy/converter_args.hpp"
#include "vod_audio_proxy/discovery.hpp"
#include "vod_audio_proxy/pipeline.hpp"
#include "vod_audio_proxy/routes.hpp"

namespace vod_audio_proxy {

namespace asio = boost::asio;

namespace {

// 1 MiB, room for sixteen of the output task's 64 KiB reads.
constexpr int kPipeBytes = 1 << 20;

// Empties the slot under its lock, so of several callers only one receives the session and the
// others get null.
SessionPtr take_active(VodAudioProxyState& state) {
    std::lock_guard lk(state.active->mu);
    return std::exchange(state.active->session, nullptr);
}

void insert_session(VodAudioProxyState& state, const SessionPtr& session) {
    // Declared before the lock so that it is destroyed after the unlock: if this was the last
    // reference to a session, its destructor runs outside the mutex.
    SessionPtr replaced;
    std::lock_guard lk(state.sessions->mu);
    auto& slot = state.sessions->by_id[session->id];
    replaced = std::exchange(slot, session);
}

SessionPtr remove_session(VodAudioProxyState& state, const std::string& id) {
    std::lock_guard lk(state.sessions->mu);
    auto it = state.sessions->by_id.find(id);
    if (it == state.sessions->by_id.end()) return nullptr;
    // Moved out before the erase, so the session outlives its map entry and the caller can tear it
    // down without holding the lock.
    auto s = std::move(it->second);
    state.sessions->by_id.erase(it);
    return s;
}

void set_active_session(VodAudioProxyState& state, SessionPtr session) {
    // Outlives the lock for the same reason as in insert_session.
    SessionPtr replaced;
    std::lock_guard lk(state.active->mu);
    replaced = std::exchange(state.active->session, std::move(session));
}

core::CmdResult error(std::string_view code, std::string_view detail) { return core::fail(core::cmd_error(code, detail)); }

}  // namespace

std::shared_ptr<VodAudioProxyState> make_state() { return std::make_shared<VodAudioProxyState>(); }

// Checks the address, ends the previous session, finds ffmpeg, makes sure the server runs, then
// starts the converter and its tasks. The session becomes active last, and the reply carries its
// id and playback address.
asio::awaitable<core::CmdResult> register_vod_audio_remux(VodAudioProxyState& state, RemuxRequest request) {
    auto parsed = core::url::parse(request.url);
    if (!parsed) co_return error(core::code::other, parsed.error());
    if (!core::url::is_http(*parsed)) co_return error(core::code::other, "url must be http or https");
    const bool direct = is_loopback_http(*parsed);
    // A directly read address goes on the converter's command line, which other local users can
    // read: no credentials there.
    if (direct && parsed->has_userinfo()) co_return error(core::code::other, "loopback url must not contain credentials");

    // Held to the end of the coroutine, across its suspensions, so two registrations cannot
    // interleave and leave two sessions running. Unregistration and shutdown do not take it and
    // may run in between.
    auto guard = co_await state.register_lock.lock();

    // The old session ends before ffmpeg is looked for, so a registration that fails further down
    // leaves no active session.
    if (auto previous = take_active(state)) {
        remove_session(state, previous->id);
        previous->teardown();
    }

    auto ffmpeg = co_await ensure_probed(state, std::move(request.ffmpeg_path));
    if (!ffmpeg.path)
        co_return error(core::code::not_found, "ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");

    // The routes get the same slot and map as this state, so sessions stored here are visible to
    // them.
    auto port = state.server.ensure([&] { return start_server(state.active, state.sessions); });
    if (!port) co_return error(core::code::other, "failed to start vod audio proxy server: " + port.error());

    // The playback address carries only the id, while the forward route is reached by a separate
    // token. For a direct read the user agent and authorization are dropped, because only the
    // forward route would send them.
    auto session = std::make_shared<VodAudioSession>(
        core::generate_token(), core::generate_token(), request.url, direct ? std::nullopt : std::move(request.user_agent),
        direct ? std::nullopt : std::move(request.authorization), state.timings.client_limit);
    // Must precede the spawn: the converter may request the forward address at once, and that
    // route answers "unknown session" for a token it cannot find in the map. Each failure below
    // therefore has to remove the entry again.
    insert_session(state, session);

    // The converter reads the normalised address, the one checked above.
    const std::string input = direct ? std::string(parsed->buffer())
                                     : "http://127.0.0.1:" + std::to_string(*port) + "/forward/" + session->forward_token + "/stream";
    core::SpawnSpec spec;
    spec.program = *ffmpeg.path;
    spec.args = build_ffmpeg_args(input, request.audio_stream_index, request.transcode_audio, request.start_seconds);
    spec.in = core::Stdio::null;
    spec.out = spec.err = core::Stdio::pipe;
    auto child = core::Child::spawn(spec, core::Runtime::get().executor());
    if (!child) {
        remove_session(state, session->id);
        co_return error(core::code::other, "failed to spawn ffmpeg: " + std::string(std::strerror(child.error())));
    }
    // A missing pipe: releasing the child kills it.
    auto out = child->take_stdout();
    if (!out) {
        remove_session(state, session->id);
        co_return error(core::code::other, "ffmpeg stdout unavailable");
    }
    // A deeper pipe lets the converter run on while the output task hands a chunk over, instead of
    // stopping at every 64 KiB (best effort: the system may refuse the size).
    ::fcntl(out->native_handle(), F_SETPIPE_SZ, kPipeBytes);
    auto err = child->take_stderr();
    if (!err) {
        remove_session(state, session->id);
        co_return error(core::code::other, "ffmpeg stderr unavailable");
    }
    // From here the session owns the child, so both pipes had to be taken out before the move.
    session->adopt(std::move(*child));
    // The output task sends this signal at the converter's first bytes, and the watchdog holds the
    // receiving end.
    auto [first_tx, first_rx] = core::make_signal();
    std::vector<core::Task> tasks;
    tasks.push_back(spawn_output_task(session, std::move(*out), std::move(first_tx), state.timings));
    tasks.push_back(converter::spawn_stderr_task(session, std::move(*err), "remux stderr"));
    // An exit-time shutdown that ran meanwhile found the session without its tasks: run() ends them.
    session->run(std::move(tasks), converter::spawn_watchdog(session, std::move(first_rx), state.timings, "remux watchdog"));
    // The live route serves only the session in this slot, so it has to be set before the caller
    // learns the playback address.
    set_active_session(state, session);

    boost::json::object reply;
    reply["sessionId"] = session->id;
    reply["playbackUrl"] = "http://127.0.0.1:" + std::to_string(*port) + "/live/" + session->id;
    co_return boost::json::value(std::move(reply));
}

// An unknown id also answers null, so unregistering twice, or after a newer registration ended the
// session, is no error.
asio::awaitable<core::CmdResult> unregister_vod_audio_remux(VodAudioProxyState& state, std::string session_id) {
    auto removed = remove_session(state, session_id);
    if (!removed) co_return boost::json::value(nullptr);
    {
        std::lock_guard lk(state.active->mu);
        // The slot may already hold a newer session, which must stay. The reset destroys nothing
        // under the lock, because "removed" still holds a reference.
        if (state.active->session && state.active->session->id == session_id) state.active->session.reset();
    }
    removed->teardown();
    co_return boost::json::value(nullptr);
}

// Does not wait for the registration lock, so it can run while a registration is suspended.
void shutdown(VodAudioProxyState& state) {
    // Only drops the slot's reference; the session itself is ended through the map below, which
    // also holds sessions not yet active.
    take_active(state).reset();
    std::map<std::string, SessionPtr> all;
    {
        std::lock_guard lk(state.sessions->mu);
        // The swap empties the shared map in one step, so forward requests find nothing from then
        // on and the sessions are shut down without holding the lock.
        all.swap(state.sessions->by_id);
    }
    for (auto& [id, s] : all) s->shutdown();
}

}  // namespace vod_audio_proxy
