#pragma once
// The engine of a warm-up job: every kind of the job runs at once inside the job's task, each
// fetching its steps mirror by mirror into staged files and reporting through the warm-up events
// ("qz:warmup-progress", "qz:warmup-kind-done", "qz:warmup-kind-error", "qz:warmup-done").

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "warmup/commands.hpp"
#include "warmup/job.hpp"

namespace warmup {

// Decoded bytes one staged step may hold: an M3U playlist ("playlist") as much as the page takes
// when it loads one itself, any other list a bound no real catalogue comes near. Tests lower them.
struct StagedLimits {
    std::uint64_t playlist = 100ull << 20;
    std::uint64_t other = 1ull << 30;
};
StagedLimits& staged_limits();

// The job task's body: runs the kinds, then ends the job "done" (and says so) or, when it was
// cancelled, "cancelled" with its staging directory deleted.
boost::asio::awaitable<void> run_job(std::shared_ptr<WarmupJob> job, std::vector<WarmupKindSpec> kinds,
                                     std::uint64_t timeout_ms);

}  // namespace warmup
