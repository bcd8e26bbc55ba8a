#pragma once
// The output task of a remux session and how the session ends for the player; the stderr task,
// the watchdog and the other endings are the converter session's (src/converter).
//
// output: converter stdout → the current player ("/live" request), one 64 KiB read at a time; a
// chunk waits for a player at most `client_limit`, after which the session stops and reports it.
// After an exit with 0 the output is delivered to its end before the I/O is torn down. A stall is
// only counted while no chunk waits for the player. A failure is reported once as
// "qz:vodaudio-error" {sessionId, detail}, never after teardown.

#include <string>

#include "vod_audio_proxy/state.hpp"

namespace vod_audio_proxy {

inline constexpr std::size_t kClientQueueChunks = 256;
inline constexpr std::size_t kReadSize = 65536;

core::Task spawn_output_task(SessionPtr session, core::Child::Pipe converter_stdout, core::SignalSender first_output,
                             Timings timings);

// Records a new player: the previous one's response ends after the chunks already queued for it.
// False, and nothing recorded, once the session is stopping.
bool set_current_client(VodAudioSession& session, core::ChunkSender client);
// The client limit passed: drops the player, stops the session and wakes the watchdog to report it.
void stop_after_client_disconnect(VodAudioSession& session);

}  // namespace vod_audio_proxy
