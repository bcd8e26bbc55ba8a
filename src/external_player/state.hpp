#pragma once
// What the external-player commands remember between calls, per player kind ("mpv", "vlc").
// Four tables, each behind its own lock held only for one look-up or change, never two at a time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"
#include "external_player/commands.hpp"

namespace external_player {

// The player last launched for a kind: its IPC socket (empty for VLC) and its process id.
struct Slot {
    std::string socket_path;
    std::uint32_t pid = 0;
};

struct Timings {
    std::chrono::milliseconds detect_limit{2000};  // a version probe that runs longer is killed
    std::chrono::milliseconds detect_poll{25};
    std::chrono::milliseconds watch_interval{2000};  // exit watcher's probe interval
    std::chrono::milliseconds ipc_ready{5000};       // a fresh mpv's socket must accept by then
    std::chrono::milliseconds handover{5000};        // a VLC hand-over must end by then
};

struct ExternalPlayerState : std::enable_shared_from_this<ExternalPlayerState> {
    // Created on first use for a kind and kept for the life of the process.
    std::shared_ptr<core::AsyncMutex> launch_lock(const std::string& kind);
    std::optional<Slot> get(const std::string& kind);
    void set(const std::string& kind, Slot slot);
    std::optional<Slot> drop_slot(const std::string& kind);

    // Raises the kind's watch generation and returns the new value (1 for the first watch).
    std::uint64_t next_watch_generation(const std::string& kind);
    bool watch_generation_is_current(const std::string& kind, std::uint64_t generation);
    // Records `pid` as watched; false when it already was.
    bool set_watched_pid(const std::string& kind, std::uint32_t pid);
    void clear_watched_pid(const std::string& kind, std::uint32_t pid);

    Timings timings;

private:
    std::mutex slots_mu_, locks_mu_, generations_mu_, watched_mu_;
    std::map<std::string, Slot> slots_;
    std::map<std::string, std::shared_ptr<core::AsyncMutex>> locks_;
    std::map<std::string, std::uint64_t> generations_;
    std::map<std::string, std::uint32_t> watched_;
};

}  // namespace external_player
