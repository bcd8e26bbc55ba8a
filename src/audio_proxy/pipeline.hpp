#pragma once
// The two I/O tasks of a live session that are its own; the stderr task, the watchdog and the
// endings are the converter session's (src/converter).
//
// fetch: upstream body → converter stdin, one chunk in flight; output: converter stdout → the
// current player connection (waits while that connection's queue is full). A failure is reported
// once as "qz:audioproxy-error" {sessionId, detail}, never after teardown.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "audio_proxy/state.hpp"
#include "core/http_client.hpp"

namespace audio_proxy {

core::Task spawn_fetch_task(SessionPtr session, std::string url, std::optional<std::string> user_agent,
                            std::optional<std::string> authorization, core::Child::Pipe converter_stdin);
core::Task spawn_output_task(SessionPtr session, core::Child::Pipe converter_stdout, core::SignalSender first_output);

}  // namespace audio_proxy
