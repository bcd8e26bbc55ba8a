#pragma once
// The remux proxy's state, its route state and the session record.
//
// Locks: every std::mutex below guards only the members named with it and is held for a take, swap,
// insert, append or read, never across a wait and never two at once. `register_lock` is the one
// asynchronous lock: it serialises registrations across their waits (unregistration and exit do not
// take it).
//
// A session is shared (shared_ptr) by the session map, the active slot, the registration, its three
// tasks and the request handlers; it is released with its last holder. Each task runs on a strand of
// its own.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/child.hpp"
#include "core/chunk_queue.hpp"
#include "core/http_client.hpp"
#include "core/loopback_server.hpp"
#include "core/notify.hpp"
#include "core/stderr_tail.hpp"
#include "core/task.hpp"

namespace vod_audio_proxy {

// The times the pipeline and the converter search keep; tests shorten them.
struct Timings {
    std::chrono::milliseconds first_output{10'000};  // no output at all within this: TIMEOUT
    int stall_seconds = 20;                          // this many whole seconds without output: TIMEOUT
    std::chrono::milliseconds stall_poll{1'000};
    std::chrono::milliseconds client_limit{600'000};  // longest a chunk may wait for a player
    std::chrono::milliseconds stderr_grace{500};      // after an exit, time for the last error lines
};

struct VodAudioSession {
    VodAudioSession(std::string session_id, std::string forward, std::string url, std::optional<std::string> ua,
                    std::optional<std::string> auth)
        : id(std::move(session_id)), forward_token(std::move(forward)), upstream_url(std::move(url)),
          user_agent(std::move(ua)), authorization(std::move(auth)) {}

    const std::string id;  // the player's "/live/{id}"
    // The token of "/forward/{token}/stream", a second random token: it goes on the converter's
    // command line (readable by other local users), so it must not be the id that takes over the
    // player's stream, and it opens only the upstream, never "/live".
    const std::string forward_token;
    const std::string upstream_url;
    const std::optional<std::string> user_agent;     // none when the converter reads the upstream itself
    const std::optional<std::string> authorization;  // likewise

    std::mutex client_mu;
    core::ChunkSender current_client;  // guarded by client_mu; the newest "/live" request
    core::Notify client_changed;       // replaced client, or stop

    core::StderrTail stderr_tail;

    std::mutex child_mu;
    std::optional<core::Child> child;  // guarded by child_mu; the watchdog takes it out
    core::Child::Killer killer;        // guarded by child_mu; kills the converter wherever it is held

    core::Notify stop;  // wakes the watchdog

    // The output task ended (the converter closed its output, or the task was cancelled).
    std::atomic<bool> output_done{false};
    core::Notify output_ended;

    std::mutex tasks_mu;
    std::vector<core::Task> tasks;  // output task, stderr reader; guarded by tasks_mu

    std::mutex watchdog_mu;
    core::Task watchdog;  // guarded by watchdog_mu

    std::mutex last_mu;
    std::chrono::steady_clock::time_point last_output = std::chrono::steady_clock::now();  // guarded by last_mu

    std::atomic<bool> stopping{false};          // set once teardown has begun; never cleared
    std::atomic<bool> client_timed_out{false};  // no player took a chunk within the client limit
    std::atomic<bool> sending{false};           // the output task waits to hand over a chunk
};

using SessionPtr = std::shared_ptr<VodAudioSession>;

struct ActiveSlot {
    std::mutex mu;
    SessionPtr session;  // guarded by mu
};

struct SessionMap {
    std::mutex mu;
    std::map<std::string, SessionPtr> by_id;  // guarded by mu
};

struct CachedProbeResolution {
    std::optional<std::string> custom_path;  // the normalised custom path it was made for
    std::optional<std::string> path;         // the accepted converter; none: nothing qualified
    bool custom_path_ignored = false;
};

// What the routes of one server start share: the state's own slot and map (not copies) and the
// upstream client of the forward route.
struct ServerState {
    std::shared_ptr<ActiveSlot> active;
    std::shared_ptr<SessionMap> sessions;
    std::shared_ptr<core::http::Client> upstream_client;
};

struct VodAudioProxyState {
    std::shared_ptr<ActiveSlot> active = std::make_shared<ActiveSlot>();
    std::shared_ptr<SessionMap> sessions = std::make_shared<SessionMap>();

    core::loopback::ServerSlot server;

    std::mutex cache_mu;
    std::optional<CachedProbeResolution> cache;  // guarded by cache_mu

    core::AsyncMutex register_lock;

    Timings timings;
    // The converter candidates after the custom path (tests replace them).
    std::function<std::vector<std::string>()> candidates;
};

}  // namespace vod_audio_proxy
