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
// its own. The converter's life in a session (watchdog, endings, teardown) is src/converter's.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "converter/resolve.hpp"
#include "converter/session.hpp"
#include "converter/watchdog.hpp"
#include "core/async_mutex.hpp"
#include "core/chunk_queue.hpp"
#include "core/http_client.hpp"
#include "core/loopback_server.hpp"
#include "core/notify.hpp"

namespace vod_audio_proxy {

inline constexpr const char* kErrorEvent = "qz:vodaudio-error";

// The times the pipeline keeps; tests shorten them.
struct Timings : converter::Timings {
    std::chrono::milliseconds client_limit{600'000};  // longest a chunk may wait for a player
};

// Its I/O tasks: output, stderr. Where it differs from the live proxy's session (its hooks, in
// pipeline.cpp): a teardown drops the player and wakes the output's wait for one; a converter that
// exits with 0 has its output delivered to the end first; and a player that took no chunk within
// the client limit is reported after the converter is gone.
struct VodAudioSession : converter::Session {
    VodAudioSession(std::string session_id, std::string forward, std::string url, std::optional<std::string> ua,
                    std::optional<std::string> auth, std::chrono::milliseconds limit)
        : converter::Session(std::move(session_id), kErrorEvent), forward_token(std::move(forward)),
          upstream_url(std::move(url)), user_agent(std::move(ua)), authorization(std::move(auth)), client_limit(limit) {}

    // The session's id is the player's "/live/{id}". The forward token is the token of
    // "/forward/{token}/stream", a second random token: it goes on the converter's
    // command line (readable by other local users), so it must not be the id that takes over the
    // player's stream, and it opens only the upstream, never "/live".
    const std::string forward_token;
    const std::string upstream_url;
    const std::optional<std::string> user_agent;     // none when the converter reads the upstream itself
    const std::optional<std::string> authorization;  // likewise
    const std::chrono::milliseconds client_limit;

    std::mutex client_mu;
    core::ChunkSender current_client;  // guarded by client_mu; the newest "/live" request
    core::Notify client_changed;       // replaced client, or stop

    // The output task ended (the converter closed its output, or the task was cancelled).
    std::atomic<bool> output_done{false};
    core::Notify output_ended;

    std::atomic<bool> client_timed_out{false};  // no player took a chunk within the client limit

    void on_teardown() override;
    void on_stop() override;
    boost::asio::awaitable<void> finished() override;
    void stopped() override;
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

struct Probed {
    std::optional<std::string> path;   // the converter to run; none when nothing qualified
    bool custom_path_ignored = false;  // a custom path was refused and another converter is used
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

    converter::ResolutionCache<Probed> cache;

    core::AsyncMutex register_lock;

    Timings timings;
    // The converter candidates after the custom path (tests replace them).
    std::function<std::vector<std::string>()> candidates;
};

}  // namespace vod_audio_proxy
