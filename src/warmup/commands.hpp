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
#include "shell/scheme.hpp"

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
// Staged catalogue files reach the page as files ("plim://localhost/__staged/<job>/<kind>/<step>"):
// a list of 100 MB does not cross the command channel as one escaped string. A list may also be
// read in parts, each a JSON array of whole elements (".../<step>/<part>/<parts>", up to 16 parts),
// by page workers side by side. `rest` is the address after "/__staged/".
shell::FileAnswer serve_staged(WarmupState& state, std::string_view rest);

// Removes "<data dir>/warmup" and everything in it; called last by the setup hook.
void sweep_stale_staging();

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> warmup_start(const core::Args& args, WarmupState& state);
core::CmdResult warmup_status(const core::Args& args, WarmupState& state);
core::CmdResult warmup_cancel(const core::Args& args, WarmupState& state);
core::CmdResult warmup_ack(const core::Args& args, WarmupState& state);
core::CmdResult warmup_read_staged(const core::Args& args, WarmupState& state);
}  // namespace command
}  // namespace warmup
