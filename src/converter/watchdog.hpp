#pragma once
// The watchdog of a converter session: it takes the converter out of the session and owns it to
// the end, in two phases.
//
// Until the first output: the converter's exit, the first output (or its sender released unsent),
// a stop, or `first_output` passing, which kills the converter and reports
// "TIMEOUT:no output from ffmpeg within {s}s".
// After it: the exit, a stop, or a stall: `stall_seconds` whole seconds since the last output while
// no send waited, which kills the converter and reports "TIMEOUT:no output from ffmpeg for {s}s{tail}".
// An exit with 0 calls the session's finished(); any other exit reports
// "OTHER:ffmpeg exited with {status}{tail}" (a failed wait "OTHER:ffmpeg wait failed: {why}{tail}"),
// {tail} being the stderr tail's suffix once it settled (at most `stderr_grace`). A stop kills and
// reaps the converter, then calls the session's stopped().

#include <chrono>
#include <memory>

#include "converter/session.hpp"
#include "core/notify.hpp"
#include "core/task.hpp"

namespace converter {

// The times the watchdog keeps; tests shorten them.
struct Timings {
    std::chrono::milliseconds first_output{10'000};  // no output at all within this: TIMEOUT
    int stall_seconds = 20;                          // this many whole seconds without output: TIMEOUT
    std::chrono::milliseconds stall_poll{1'000};     // the least sleep of the stall watch
    std::chrono::milliseconds stderr_grace{500};     // after an exit, time for the last error lines
};

// Spawns the watchdog on a strand of its own; `what` names it in the log when it fails.
core::Task spawn_watchdog(std::shared_ptr<Session> session, core::SignalReceiver first_output, Timings timings,
                          const char* what);

}  // namespace converter
