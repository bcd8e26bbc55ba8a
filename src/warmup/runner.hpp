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

// The job task's body: runs the kinds, then ends the job "done" (and says so) or, when it was
// cancelled, "cancelled" with its staging directory deleted.
boost::asio::awaitable<void> run_job(std::shared_ptr<WarmupJob> job, std::vector<WarmupKindSpec> kinds,
                                     std::uint64_t timeout_ms);

}  // namespace warmup
