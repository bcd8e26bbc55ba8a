#pragma once
// The download task of one job and the attempt it repeats.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "vault/commands.hpp"
#include "vault/crypto.hpp"
#include "vault/failure.hpp"
#include "vault/jobs.hpp"

namespace vault {

// The result of one attempt that did not fail.
enum class Outcome { Done, Stopped, Paused };
// An attempt gives an outcome or a failure.
using AttemptResult = std::variant<Outcome, Failure>;

using ProgressFn = std::function<void(std::uint64_t bytes, std::uint64_t total)>;

struct TaskInputs {
    StartSpec spec;
    std::filesystem::path container;
    std::filesystem::path dir;
    Key device_key;
    Job job;
};

// Spawns the task on its own strand of the runtime; it removes its job from the registry when it
// ends and reports through the vault events.
void spawn_download_task(TaskInputs inputs);
boost::asio::awaitable<void> download_task(TaskInputs inputs);

// One attempt: opens or creates the container, requests the source (resuming with a range where it
// can), streams the body into the container and finishes it.
boost::asio::awaitable<AttemptResult> run_download(const StartSpec& spec, const std::filesystem::path& container,
                                                   const Key& device_key, const Job& job, const ProgressFn& progress);

}  // namespace vault
