#pragma once
// The live audio proxy's state and session record.
//
// Locks: every std::mutex below guards only the member named with it and is held for a take, swap,
// insert or append, never across a wait and never two at once. `register_lock` is the one
// asynchronous lock: it serialises registrations across their waits.
//
// A session is shared (shared_ptr) by the map, the active slot, its four tasks and request
// handlers; it is released with its last holder. Each task runs on a strand of its own. The
// converter's life in a session (watchdog, endings, teardown) is src/converter's.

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
#include "core/loopback_server.hpp"

namespace audio_proxy {

inline constexpr const char* kErrorEvent = "qz:audioproxy-error";

enum class FfmpegSource { custom, bundled, system };
const char* source_name(FfmpegSource s);

struct ResolvedFfmpeg {
    std::string path;
    std::string version;
    FfmpegSource source;
};

// A resolution that found a converter, and why the custom path was passed over if it was.
struct CachedResolution {
    ResolvedFfmpeg ffmpeg;
    std::optional<std::string> custom_error;
};

struct Candidate {
    std::string path;
    FfmpegSource source;
};

// The times the pipeline and the converter search keep; tests shorten them.
struct Timings : converter::Timings {
    std::chrono::milliseconds probe_limit{10'000};
};

// Its I/O tasks: fetch, output, stderr. A stop or a finished converter needs nothing beyond the
// session's defaults (src/converter/session.hpp).
struct AudioSession : converter::Session {
    explicit AudioSession(std::string session_id) : converter::Session(std::move(session_id), kErrorEvent) {}

    std::mutex client_mu;
    core::ChunkSender current_client;  // guarded by client_mu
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

    converter::ResolutionCache<CachedResolution> cache;

    core::AsyncMutex register_lock;

    Timings timings;
    // The live candidates after the custom path (tests replace them).
    std::function<std::vector<Candidate>()> candidates;
};

}  // namespace audio_proxy
