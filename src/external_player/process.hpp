#pragma once
// Starting the players and their version probes. Every started process is reaped as soon as it
// ends, so an ended player never lingers as a zombie that still answers the signal-0 probe.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/child.hpp"
#include "core/result.hpp"

namespace external_player {

// The "--version" probe: the first line of standard output, or of standard error when standard
// output holds only white space, trimmed. Errors are command error strings.
boost::asio::awaitable<core::Result<std::string>> spawn_detect(std::string path, std::vector<std::string> args,
                                                               std::chrono::milliseconds limit);

// {"version": "(path verified)"} when the path has readable metadata.
core::Result<std::string> check_path_exists(const std::string& path);

// Set by the reaper when a started player has ended.
struct ExitWatch {
    std::atomic<bool> ended{false};
    std::mutex mu;
    std::optional<core::ExitStatus> status;  // guarded by mu
};

struct Launched {
    std::uint32_t pid = 0;
    std::shared_ptr<ExitWatch> exit;
};

// Starts the player with its standard streams on the null device, without waiting for it.
// Blocking (runs on the blocking pool).
core::Result<Launched> spawn_launch_inner(const std::string& path, const std::vector<std::string>& args);

// Whether the process exists and may be signalled (signal 0).
bool signal0(std::uint32_t pid);

}  // namespace external_player
