#pragma once
// The live audio proxy's state and session record.
//
// Locks: every std::mutex below guards only the member named with it and is held for a take, swap,
// insert or append, never across a wait and never two at once. `register_lock` is the one
// asynchronous lock: it serialises registrations across their waits.
//
// A session is shared (shared_ptr) by the map, the active slot, its four tasks and request
// handlers; it is released with its last holder. Each task runs on a strand of its own.

#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <deque>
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
#include "core/loopback_server.hpp"
#include "core/notify.hpp"
#include "core/stderr_tail.hpp"
#include "core/task.hpp"

namespace audio_proxy {

enum class FfmpegSource { custom, bundled, system };
const char* source_name(FfmpegSource s);

struct ResolvedFfmpeg {
    std::string path;
    std::string version;
    FfmpegSource source;
};

struct CachedResolution {
    ResolvedFfmpeg ffmpeg;
    std::optional<std::string> custom_path;
    std::optional<std::string> custom_error;
};

struct Candidate {
    std::string path;
    FfmpegSource source;
};

// The times the pipeline keeps; tests shorten them.
struct Timings {
    std::chrono::milliseconds first_output{10'000};  // no output at all within this: TIMEOUT
    int stall_seconds = 20;                          // this many whole seconds without output: TIMEOUT
    std::chrono::milliseconds stall_poll{1'000};
    std::chrono::milliseconds probe_limit{10'000};
    std::chrono::milliseconds stderr_grace{500};     // after the exit, time for the last error lines
};

struct AudioSession {
    explicit AudioSession(std::string session_id) : id(std::move(session_id)) {}

    const std::string id;

    std::mutex client_mu;
    core::ChunkSender current_client;  // guarded by client_mu

    core::StderrTail stderr_tail;

    std::mutex child_mu;
    std::optional<core::Child> child;  // guarded by child_mu; the watchdog takes it out

    core::Notify stop;

    std::mutex tasks_mu;
    std::vector<core::Task> tasks;  // fetch, output, stderr; guarded by tasks_mu

    std::mutex watchdog_mu;
    core::Task watchdog;  // guarded by watchdog_mu

    std::mutex last_mu;
    std::chrono::steady_clock::time_point last_output = std::chrono::steady_clock::now();  // guarded by last_mu

    std::atomic<bool> stopping{false};
    std::atomic<bool> sending{false};
};

using SessionPtr = std::shared_ptr<AudioSession>;

struct ActiveSlot {
    std::mutex mu;
    SessionPtr session;  // guarded by mu
};

struct AudioProxyState {
    std::shared_ptr<ActiveSlot> active = std::make_shared<ActiveSlot>();

    std::mutex sessions_mu;
    std::map<std::string, SessionPtr> sessions;  // guarded by sessions_mu

    core::loopback::ServerSlot server;

    std::mutex cache_mu;
    std::optional<CachedResolution> cache;  // guarded by cache_mu

    core::AsyncMutex register_lock;

    Timings timings;
    // The live candidates after the custom path (tests replace them).
    std::function<std::vector<Candidate>()> candidates;
};

}  // namespace audio_proxy
