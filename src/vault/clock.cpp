/*
 * Supplies the vault's wall clock and wait lengths. now_ms() starts from the frozen reading if
 * there is one, otherwise from the system clock, and adds the shift, so a frozen clock can still
 * be moved.
 */
#include "vault/clock.hpp"

#include <climits>

#include "core/test_settings.hpp"

namespace vault {

namespace {
std::atomic<std::int64_t> shift{0};
std::atomic<std::int64_t> frozen_at{INT64_MIN};  // INT64_MIN: running

std::int64_t system_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}
}  // namespace

std::uint64_t now_ms() {
    const std::int64_t frozen = frozen_at.load(std::memory_order_relaxed);
    std::int64_t ms = frozen != INT64_MIN ? frozen : system_ms();
    ms += shift.load(std::memory_order_relaxed);
    // Clamped before the cast, since -5 would otherwise become a huge unsigned time.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void shift_clock_ms(std::int64_t delta) { shift.fetch_add(delta, std::memory_order_relaxed); }

// Stores the unshifted time, because now_ms() adds the shift itself and would otherwise count it
// twice.
void freeze_clock(bool frozen) { frozen_at.store(frozen ? system_ms() : INT64_MIN, std::memory_order_relaxed); }

Timings& timings() {
    static Timings t = [] {
        Timings initial;
        if (auto ms = core::test_settings::vault_retry_second_ms()) initial.retry_second = std::chrono::milliseconds(*ms);
        return initial;
    }();
    return t;
}

}  // namespace vault
