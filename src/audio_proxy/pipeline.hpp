#pragma once
// The four tasks of a live session and its endings.
//
// fetch: upstream body → converter stdin, one chunk in flight; output: converter stdout → the
// current player connection (waits while that connection's queue is full); stderr: keeps the last
// 10 lines; watchdog: owns the converter, reports its exit, no first output in time, or a stall.
// A failure is reported once as "qz:audioproxy-error" {sessionId, detail}, never after teardown.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "audio_proxy/state.hpp"
#include "core/http_client.hpp"

namespace audio_proxy {

inline constexpr const char* kErrorEvent = "qz:audioproxy-error";

core::Task spawn_fetch_task(SessionPtr session, std::string url, std::optional<std::string> user_agent,
                            std::optional<std::string> authorization, core::Child::Pipe converter_stdin);
core::Task spawn_output_task(SessionPtr session, core::Child::Pipe converter_stdout, core::SignalSender first_output);
core::Task spawn_stderr_task(SessionPtr session, core::Child::Pipe converter_stderr);
core::Task spawn_watchdog(SessionPtr session, core::SignalReceiver first_output, Timings timings);

// " (line | line)" of the converter's last error lines, or "" when there are none.
std::string stderr_tail_suffix(AudioSession& session);
void mark_activity(AudioSession& session);
// Ends the session and emits the detail, only for the first caller and only before any teardown.
void finish_with_error(AudioSession& session, const std::string& detail);
// Stops the I/O: notifies stop, kills a converter the watchdog has not taken, cancels the tasks.
void teardown_io(AudioSession& session);
// teardown_io, then cancels the watchdog.
void teardown_session(AudioSession& session);

}  // namespace audio_proxy
