#pragma once
// The three tasks of a remux session and its endings.
//
// output: converter stdout → the current player ("/live" request), one 64 KiB read at a time; a
// chunk waits for a player at most `client_limit`, after which the session stops and reports it.
// stderr: keeps the converter tail. watchdog: owns the converter; reports no first output in time,
// a stall (only counted while no chunk waits for the player), or an exit other than 0; after an
// exit with 0 it lets the output be delivered to its end before the I/O is torn down.
// A failure is reported once as "qz:vodaudio-error" {sessionId, detail}, never after teardown.

#include <string>

#include "vod_audio_proxy/state.hpp"

namespace vod_audio_proxy {

inline constexpr const char* kErrorEvent = "qz:vodaudio-error";
inline constexpr std::size_t kClientQueueChunks = 256;
inline constexpr std::size_t kReadSize = 65536;

core::Task spawn_output_task(SessionPtr session, core::Child::Pipe converter_stdout, core::SignalSender first_output,
                             Timings timings);
core::Task spawn_stderr_task(SessionPtr session, core::Child::Pipe converter_stderr);
core::Task run_watchdog(SessionPtr session, core::SignalReceiver first_output, Timings timings);

// Records a new player: the previous one's response ends after the chunks already queued for it.
// False, and nothing recorded, once the session is stopping.
bool set_current_client(VodAudioSession& session, core::ChunkSender client);
// The client limit passed: drops the player, stops the session and wakes the watchdog to report it.
void stop_after_client_disconnect(VodAudioSession& session);
void mark_activity(VodAudioSession& session);

// Ends the session and emits the detail, only for the first caller and only before any teardown.
void finish_with_error(VodAudioSession& session, const std::string& detail);
// Stops the I/O: drops the player, wakes the watchdog and the output task, kills the converter,
// cancels the output task and the stderr reader. Never waits.
void teardown_io(VodAudioSession& session);
// teardown_io, then cancels the watchdog.
void teardown_session(VodAudioSession& session);

}  // namespace vod_audio_proxy
