/*
 * Carries out requests to an external player, from reading the arguments to answering with a pid
 * and whether that player was reused. launch_external_player branches on the mode, and launch_mode
 * then picks a plain spawn, a one-off mpv or one of the reuse paths. The reuse paths share the
 * slots in ExternalPlayerState and run under the launch lock of their kind, so that two requests
 * cannot both act on the same old slot. Started mpv and VLC players get a detached watcher, which
 * polls the pid, clears the slot and reports the exit.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "external_player/mpv_ipc.hpp"
#include "external_player/player_args.hpp"
#include "external_player/process.hpp"
#include "external_player/state.hpp"

namespace external_player {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view log_target = "plim_tv::external_player";

// Turns an exception from f into an ordinary failure, so callers test one result and need no try
// block. F must therefore return a type that core::fail can convert to.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(F f) {
    try {
        co_return co_await core::run_blocking(std::move(f));
    } catch (const std::exception& e) {
        co_return core::fail(core::cmd_error(core::code::other, std::string("join: ") + e.what()));
    }
}

json::value launch_reply(std::uint32_t pid, bool reused) { return json::object{{"pid", pid}, {"reused", reused}}; }

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    // co_await kept out of the initializer: GCC 12 destroys its temporary executor too early there.
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Runs detached and outlives the call that started it, hence the owning pointer to the state and
// the copy of the kind.
asio::awaitable<void> watch_task(std::shared_ptr<ExternalPlayerState> state, std::string kind, std::uint64_t generation,
                                 std::uint32_t pid) {
    for (;;) {
        co_await sleep_for(state->timings.watch_interval);
        // A watcher whose generation is no longer current leaves silently, without touching the
        // slot or emitting the event.
        if (!state->watch_generation_is_current(kind, generation)) co_return;
        if (signal0(pid)) continue;
        // Asked again after the probe, because everything below changes shared state and must not
        // run for a superseded watcher.
        if (!state->watch_generation_is_current(kind, generation)) co_return;
        auto slot = state->get(kind);
        // A slot with another pid belongs to a newer player and must survive. Having no slot is
        // normal, since one-off players never get one, and their exit is still reported.
        if (slot && slot->pid != pid) co_return;
        // Slot and watched pid are cleared before the event goes out, so a launch made in response
        // does not find the dead player. For VLC the path is empty and nothing is unlinked.
        if (auto dropped = state->drop_slot(kind)) unlink_unix_socket(dropped->socket_path);
        state->clear_watched_pid(kind, pid);
        core::events::emit("qz:external-player-exited", json::object{{"kind", kind}});
        co_return;
    }
}

// Waits until the socket takes connections or the player has ended.
asio::awaitable<bool> wait_for_ipc(const std::string& socket_path, const ExitWatch& exit, std::chrono::milliseconds limit) {
    // False means either that the time ran out or that the player ended; the caller tells them
    // apart by looking at exit.ended.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !exit.ended) {
        bool ok = co_await core::run_blocking([&] {
            IpcTimings t;
            t.io = std::chrono::milliseconds(200);
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
            // A socket file alone proves nothing; only a successful connect shows that mpv is
            // listening. The connection is closed at once, and the real request opens its own.
            bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            if (fd >= 0) ::close(fd);
            return connected;
        });
        if (ok) co_return true;
        co_await sleep_for(std::chrono::milliseconds(50));
    }
    co_return false;
}

// The status is read under its mutex and may be absent, in which case the text is just "ended".
std::string ended_text(ExitWatch& w) {
    std::lock_guard lk(w.mu);
    return w.status ? w.status->to_string() : "ended";
}

// A fresh mpv. The address is handed over the IPC socket rather than on the command line, where
// every local user could read it (it may carry credentials). A player kept for reuse is remembered
// in the state and idles after its file; a one-off player ends after it.
asio::awaitable<core::CmdResult> launch_mpv_fresh(ExternalPlayerState& state, const LaunchRequest& req, bool keep) {
    const auto& url = req.reuse.url;
    auto endpoint = pick_mpv_endpoint();
    if (!endpoint) co_return core::fail(endpoint.error());
    const std::string socket_path = std::move(*endpoint);
    auto args = augment_mpv_args(req.args, socket_path, keep ? "yes" : "once");
    // Removes each copy of the address and notes whether there was one. With {"--fs", url} mpv
    // starts without media and gets the address by loadfile below; if the address was not in the
    // list, nothing is sent over IPC.
    bool hide_url = std::erase(args, url) > 0;
    auto launched = co_await blocking([&] { return spawn_launch_inner(req.path, args); });
    if (!launched) co_return core::fail(launched.error());
    if (hide_url) {
        // Starts out as the timeout failure, so only the two other outcomes, a hand-over that was
        // tried and a player that ended, need to overwrite it.
        core::Status handed = core::fail(core::cmd_error(core::code::ipc, "mpv did not open its IPC socket in time"));
        if (co_await wait_for_ipc(socket_path, *launched->exit, state.timings.ipc_ready)) {
            // Taken from the request's own arguments, so that they also travel with the file as
            // loadfile options.
            auto ua = extract_arg(req.args, "--user-agent="), ref = extract_arg(req.args, "--referrer=");
            handed = co_await blocking([&]() -> core::Status { return send_mpv_loadfile(socket_path, url, ua, ref); });
        } else if (launched->exit->ended) {
            handed = core::fail(core::cmd_error(core::code::other, "mpv ended at once (" + ended_text(*launched->exit) + ")"));
        }
        // The process runs but has nothing to play, so it is killed and its socket removed. This
        // comes before the slot is set, so no later launch can try to reuse the killed player.
        if (!handed) {
            ::kill(static_cast<pid_t>(launched->pid), SIGKILL);
            unlink_unix_socket(socket_path);
            co_return core::fail(handed.error());
        }
    }
    if (keep) state.set("mpv", Slot{socket_path, launched->pid});
    watch_for_exit(state, "mpv", launched->pid);
    co_return launch_reply(launched->pid, false);
}

// The caller must hold the "mpv" launch lock, because the slot is read, dropped and set again
// across several suspensions.
asio::awaitable<core::CmdResult> launch_mpv_reusing(ExternalPlayerState& state, const LaunchRequest& req) {
    const auto& url = req.reuse.url;
    if (auto slot = state.get("mpv")) {
        if (slot->pid != 0 && signal0(slot->pid)) {
            auto ua = extract_arg(req.args, "--user-agent="), ref = extract_arg(req.args, "--referrer=");
            auto sent = co_await blocking([&]() -> core::Status { return send_mpv_loadfile(slot->socket_path, url, ua, ref); });
            // A failed send does not fail the request: it is logged, and control falls through to
            // dropping the slot and starting a fresh player.
            if (sent) {
                watch_for_exit(state, "mpv", slot->pid);
                co_return launch_reply(slot->pid, true);
            }
            core::log::warn(log_target, "[external-player] mpv reuse send failed: {}", sent.error());
        }
        // Reached when the player is gone or did not take the file. Dropping the slot here also
        // removes its socket file, whose path would be lost once the fresh launch overwrites the
        // slot.
        if (auto dropped = state.drop_slot("mpv")) unlink_unix_socket(dropped->socket_path);
    }

    co_return co_await launch_mpv_fresh(state, req, true);
}

asio::awaitable<core::CmdResult> launch_vlc_reusing(ExternalPlayerState& state, const LaunchRequest& req) {
    // Holds the pid of a VLC that still runs. A new process is spawned either way; this only
    // decides whether to wait for a hand-over. The caller must hold the "vlc" launch lock.
    std::optional<std::uint32_t> alive;
    if (auto slot = state.get("vlc")) {
        if (slot->pid != 0 && signal0(slot->pid)) alive = slot->pid;
        else state.drop_slot("vlc");
    }
    auto args = augment_vlc_args(req.args);
    auto launched = co_await blocking([&] { return spawn_launch_inner(req.path, args); });
    if (!launched) co_return core::fail(launched.error());
    if (alive) {
        // The new process hands its media to the running VLC and ends; when it does not end, the
        // hand-over failed and it plays on its own: that is the player to report.
        auto until = std::chrono::steady_clock::now() + state.timings.handover;
        while (!launched->exit->ended && std::chrono::steady_clock::now() < until)
            co_await sleep_for(std::chrono::milliseconds(25));
        if (launched->exit->ended) {
            bool ok;
            {
                std::lock_guard lk(launched->exit->mu);
                // An ended process without a recorded status counts as a failure.
                ok = launched->exit->status && launched->exit->status->success();
            }
            if (!ok)
                co_return core::fail(core::cmd_error(
                    core::code::other, "VLC could not hand the media to the running player (" + ended_text(*launched->exit) + ")"));
            // The slot already names this player and stays as it is; the watcher is started only
            // if the pid has none yet.
            watch_for_exit(state, "vlc", *alive);
            co_return launch_reply(*alive, true);
        }
        core::log::warn(log_target, "[external-player] VLC hand-over to pid {} failed; the new player {} runs on its own",
                        *alive, launched->pid);
    }
    // Replaces the slot of an older VLC that did not take the media, so the next request looks at
    // the new one. The path is empty because VLC is not given a control socket.
    state.set("vlc", Slot{"", launched->pid});
    watch_for_exit(state, "vlc", launched->pid);
    co_return launch_reply(launched->pid, false);
}

}  // namespace

void watch_for_exit(ExternalPlayerState& state, const std::string& kind, std::uint32_t pid) {
    if ((kind != "mpv" && kind != "vlc") || pid == 0) return;
    // Must come before a new generation is taken: for a pid already watched, a new generation
    // would retire the running watcher and leave none in its place.
    if (!state.set_watched_pid(kind, pid)) return;
    auto generation = state.next_watch_generation(kind);
    core::spawn_detached(watch_task(state.shared_from_this(), kind, generation, pid), "external player watcher");
}

asio::awaitable<core::CmdResult> launch_mode(ExternalPlayerState& state, const LaunchRequest& req) {
    const auto& reuse = req.reuse;
    // All conditions must hold. Kind "mpv" with enabled true but an empty url counts as no reuse
    // and ends in the plain spawn below.
    bool reusing = reuse.enabled && !reuse.url.empty() && (reuse.kind == "mpv" || reuse.kind == "vlc");
    if (!reusing) {
        // mpv takes its address over IPC even when it is not kept for reuse.
        if (reuse.kind == "mpv" && !reuse.url.empty() &&
            std::find(req.args.begin(), req.args.end(), reuse.url) != req.args.end())
            co_return co_await launch_mpv_fresh(state, req, false);
        auto launched = co_await blocking([&] { return spawn_launch_inner(req.path, req.args); });
        if (!launched) co_return core::fail(launched.error());
        // The kind counts here even with reuse disabled: "vlc" gets its exit reported, an empty
        // kind gets no watcher.
        watch_for_exit(state, reuse.kind, launched->pid);
        co_return launch_reply(launched->pid, false);
    }
    // The lock belongs to one kind, so an mpv launch does not wait for a VLC one. The guard lives
    // until the launch has finished, including the spawn and any wait for the player.
    auto lock = state.launch_lock(reuse.kind);
    auto guard = co_await lock->lock();
    if (reuse.kind == "mpv") co_return co_await launch_mpv_reusing(state, req);
    co_return co_await launch_vlc_reusing(state, req);
}

// "detect" and "exists" both answer under the member "version", though only the first runs the
// program.
asio::awaitable<core::CmdResult> launch_external_player(ExternalPlayerState& state, LaunchRequest request) {
    if (request.mode == "detect") {
        auto v = co_await spawn_detect(request.path, request.args, state.timings.detect_limit);
        if (!v) co_return core::fail(v.error());
        co_return json::value(json::object{{"version", *v}});
    }
    if (request.mode == "exists") {
        auto v = check_path_exists(request.path);
        if (!v) co_return core::fail(v.error());
        co_return json::value(json::object{{"version", *v}});
    }
    if (request.mode == "launch") co_return co_await launch_mode(state, request);
    co_return core::fail(core::cmd_error(core::code::other, "unknown mode '" + core::text::excerpt(request.mode) + "'"));
}

core::Result<LaunchRequest> read_launch_request(const core::Args& a) {
    LaunchRequest r;
    auto path = a.text("path");
    if (!path) return core::fail(path.error());
    auto args = a.text_list("args");
    if (!args) return core::fail(args.error());
    auto mode = a.text("mode");
    if (!mode) return core::fail(mode.error());
    r.path = std::move(*path);
    r.args = std::move(*args);
    r.mode = std::move(*mode);
    // record() fails only for a missing key, which means no reuse.
    auto rec = a.record("reuse");
    // A missing key and an explicit null both leave the defaults, that is, no reuse.
    if (rec && !(*rec)->is_null()) {
        const auto* o = (*rec)->if_object();
        if (!o) return core::fail(a.error("reuse", "expected an object {kind, enabled, url?} or null"));
        const auto* kind = o->if_contains("kind");
        const auto* enabled = o->if_contains("enabled");
        const auto* url = o->if_contains("url");
        // Once an object is given, kind and enabled are required and only url may be left out.
        // {"kind":"mpv","enabled":true} is accepted with an empty url, which launch_mode then
        // treats as no reuse.
        if (!kind || !kind->is_string()) return core::fail(a.error("reuse", "expected the text member 'kind'"));
        if (!enabled || !enabled->is_bool()) return core::fail(a.error("reuse", "expected the boolean member 'enabled'"));
        if (url && !url->is_string()) return core::fail(a.error("reuse", "expected the member 'url' to be text"));
        r.reuse.kind = std::string(kind->get_string());
        r.reuse.enabled = enabled->get_bool();
        if (url) r.reuse.url = std::string(url->get_string());
    }
    return r;
}

}  // namespace external_player
