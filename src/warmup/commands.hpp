#pragma once
// Commands of this module as the dispatcher calls them. The names and signatures are fixed by the
// command table in src/lib/dispatch.cpp; everything else in the module is the module's own.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"

namespace warmup {
struct WarmupState;
std::shared_ptr<WarmupState> make_state();

struct WarmupRequestSpec {
    std::string url;
    std::optional<std::string> authorization;
    std::optional<std::string> user_agent;
    std::uint32_t mirror_index = 0;
};

struct WarmupStepSpec {
    std::string name;
    bool emit_bytes = false;
    std::vector<WarmupRequestSpec> candidates;
};

struct WarmupKindSpec {
    std::string kind;  // "live", "vod" or "series"
    std::vector<WarmupStepSpec> steps;
};

struct WarmupJobSpec {
    std::string playlist_id;
    bool force = false;
    std::uint64_t timeout_ms = 0;
    std::vector<WarmupKindSpec> kinds;
};
// Reads the record of warmup_start; the error is the reason (the dispatcher names the key).
core::Result<WarmupJobSpec> read_job_spec(const boost::json::value& value);
boost::asio::awaitable<core::CmdResult> warmup_start(WarmupState& state, WarmupJobSpec spec);
core::CmdResult warmup_status(WarmupState& state);
core::CmdResult warmup_cancel(WarmupState& state, const std::optional<std::string>& job_id);
core::CmdResult warmup_ack(WarmupState& state, const std::string& job_id, const std::string& kind);
core::CmdResult warmup_read_staged(WarmupState& state, const std::string& job_id, const std::string& kind,
                                   const std::string& step);
// The staged file of a step of the current job, or the command's error ("NOT_FOUND:job", …).
core::Result<std::string> staged_file(WarmupState& state, const std::string& job_id, const std::string& kind,
                                      const std::string& step);
// The same file with where it can be cut into parts (see array_marks.hpp).
struct StagedFile;
core::Result<StagedFile> staged_file_marks(WarmupState& state, const std::string& job_id, const std::string& kind,
                                           const std::string& step);

// Removes "<data dir>/warmup" and everything in it; called last by the setup hook.
void sweep_stale_staging();
}  // namespace warmup
