#pragma once
// The process-wide registry of download jobs, the turn rule, the hold deadline and the waits that
// honour them. Nothing here waits on a notification: stop flags, holds and turns are polled at
// every tick (500 ms).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "vault/clock.hpp"

namespace vault {

// One registered download. The registry entry and the job's task share the three cells.
struct Job {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> total = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t turn = 0;
};

namespace jobs {
// The registry: download id → job, at most one per id. The mutex is held only for one lookup,
// insertion, removal, flag write or scan, never across a wait or I/O.
struct Registry {
    std::mutex mu;
    std::unordered_map<std::string, Job> jobs;
};
Registry& registry();
}  // namespace jobs

// Turn numbers in the order of registration.
std::uint64_t take_turn();
// Milliseconds since the epoch before which no download transfers data; 0 = no hold.
std::atomic<std::uint64_t>& hold_until_ms();
bool hold_active();

// Whether `turn` is the smallest turn in the registry (false when the registry is empty).
bool is_turn(std::uint64_t turn);
// Raises the hold deadline to at least now + min(seconds, 14,400) s; answers the previous one.
std::uint64_t back_off(std::uint64_t seconds);
// Replaces the hold deadline: 0 for 0 seconds, else now + min(seconds, 14,400) s.
void set_hold(std::uint64_t seconds);
// Waits, at most 40 polls (about 2 s), while a job of this id is registered and told to stop.
boost::asio::awaitable<void> wait_for_stop(std::string id);
// Creates or deletes the "downloading" marker in `dir` to match the registry.
void note_activity(const std::filesystem::path& dir);
// Sleeps `seconds` retry seconds, returning early (within a tick) when the stop flag is set.
boost::asio::awaitable<void> sleep_unless_cancelled(const std::atomic<bool>& stop, std::uint64_t seconds);
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d);

// Event emitters bound to one job.
void emit_progress(const std::string& id, std::uint64_t bytes, std::uint64_t total);
void emit_state(const std::string& id, std::string_view state);

// Watches one transfer for the stop flag and the hold: a task beside the transfer's consumer, on
// the same strand, looks every tick and, once the flag is set or a hold is active, marks itself
// fired and calls `abandon` (which must make the awaited operation end soon, e.g. cancel the
// transfer). The consumer awaits its operations directly and asks `fired()` when one fails: the
// attempt was interrupted, and that reads as "stopped" or "paused". One timer per transfer, not
// per piece of body. Create and destroy it on the consumer's strand.
class Watch {
public:
    Watch(boost::asio::any_io_executor strand, const std::atomic<bool>& stop, std::function<void()> abandon);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool fired() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vault
