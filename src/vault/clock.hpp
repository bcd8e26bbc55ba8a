#pragma once
// Time as the vault's rules see it. The wall clock (holds, session idle times) and the lengths of
// the fixed waits go through here so that tests can shift the clock and shorten the waits.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vault {

// Milliseconds since the Unix epoch by the system clock (0 before the epoch), plus the test shift.
std::uint64_t now_ms();
// Moves the wall clock seen by the vault (tests).
void shift_clock_ms(std::int64_t delta);
// Stops the wall clock seen by the vault at its current reading, or lets it run again (tests).
void freeze_clock(bool frozen);

struct Timings {
    // The poll of stop flags, holds and turns.
    std::chrono::milliseconds tick{500};
    // The poll of wait_for_stop.
    std::chrono::milliseconds stop_poll{50};
    // What one second of a retry delay lasts.
    std::chrono::milliseconds retry_second{1000};
    // Throttle between two progress events.
    std::chrono::milliseconds progress_interval{500};
};
// Process-wide; tests set it before starting jobs.
Timings& timings();

}  // namespace vault
