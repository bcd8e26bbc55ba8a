/*
 * Keeps the state that download tasks and commands share: the job registry behind its mutex, the
 * turn counter and the hold deadline, both atomics. Commands only set a stop flag or move the
 * deadline; the tasks notice this by polling. A Watch does that polling beside a running transfer
 * and interrupts it, while the sleep functions serve tasks that are waiting.
 */
#include "vault/jobs.hpp"

#include <fcntl.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <boost/json/object.hpp>

#include "core/events.hpp"
#include "vault/commands.hpp"
#include "vault/io.hpp"
#include "vault/vault_dir.hpp"

namespace vault {

namespace asio = boost::asio;

namespace {
constexpr std::uint64_t max_hold_seconds = 14'400;
std::atomic<std::uint64_t> next_turn{0};
std::atomic<std::uint64_t> hold_deadline{0};

// The cap comes before the multiplication, which keeps the product small: 20,000 seconds count as
// 14,400 and give now + 14,400,000 ms.
std::uint64_t deadline_for(std::uint64_t seconds) {
    return seconds == 0 ? 0 : now_ms() + std::min(seconds, max_hold_seconds) * 1000;
}
}  // namespace

namespace jobs {
Registry& registry() {
    static Registry* r = new Registry();  // lives until the process ends
    return *r;
}
}  // namespace jobs

std::uint64_t take_turn() { return next_turn.fetch_add(1); }
std::atomic<std::uint64_t>& hold_until_ms() { return hold_deadline; }
// A hold runs out by itself once the clock reaches the deadline, and a deadline of 0 is never
// active.
bool hold_active() { return now_ms() < hold_deadline.load(); }

// With turns 4, 7 and 9 registered, only 4 may go. 7 follows once that job has left the registry,
// so a finished job must be removed or the later ones keep waiting.
bool is_turn(std::uint64_t turn) {
    auto& r = jobs::registry();
    std::lock_guard lock(r.mu);
    if (r.jobs.empty()) return false;
    std::uint64_t smallest = UINT64_MAX;
    for (const auto& [id, job] : r.jobs) smallest = std::min(smallest, job.turn);
    return smallest == turn;
}

std::uint64_t back_off(std::uint64_t seconds) {
    const std::uint64_t candidate = deadline_for(seconds);
    std::uint64_t current = hold_deadline.load();
    // A failed exchange reloads current, so the loop ends when this call has raised the deadline
    // or another thread has set one at least as late. A later deadline is never shortened here;
    // set_hold can do that.
    while (current < candidate && !hold_deadline.compare_exchange_weak(current, candidate)) {
    }
    return current;
}

void set_hold(std::uint64_t seconds) { hold_deadline.store(deadline_for(seconds)); }

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    // as_tuple hands the timer's error back as a value, so a cancelled wait does not throw.
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> wait_for_stop(std::string id) {
    auto& r = jobs::registry();
    for (int i = 0; i < 40; ++i) {
        {
            std::lock_guard lock(r.mu);
            auto it = r.jobs.find(id);
            // A clear flag also ends the wait: the job found under this id has not been told to
            // stop. Running out of polls looks the same to the caller as success.
            if (it == r.jobs.end() || !it->second.stop->load()) co_return;
        }
        co_await sleep_for(timings().stop_poll);
    }
}

// The registry is read under the lock and the file touched after its release. Failure to create
// the marker is ignored.
void note_activity(const std::filesystem::path& dir) {
    bool empty;
    {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        empty = r.jobs.empty();
    }
    const auto marker = dir / activity_marker_name;
    if (empty)
        io::remove_quietly(marker);
    else if (!io::exists(marker))
        (void)io::File::open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
}

asio::awaitable<void> sleep_unless_cancelled(const std::atomic<bool>& stop, std::uint64_t seconds) {
    const auto deadline = std::chrono::steady_clock::now() + timings().retry_second * seconds;
    while (std::chrono::steady_clock::now() < deadline && !stop.load()) co_await sleep_for(timings().tick);
}

void emit_progress(const std::string& id, std::uint64_t bytes, std::uint64_t total) {
    core::events::emit("qz:vault-progress", boost::json::object{{"id", id}, {"bytes", bytes}, {"total", total}});
}

void emit_state(const std::string& id, std::string_view state) {
    core::events::emit("qz:vault-state", boost::json::object{{"id", id}, {"state", state}});
}

// Shared by the Watch and its task, because the task may still be suspended when the Watch is
// destroyed. The flags are plain bools since both sides run on one strand.
struct Watch::State {
    explicit State(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    bool fired = false;
    bool over = false;
};

Watch::Watch(asio::any_io_executor strand, const std::atomic<bool>& stop, std::function<void()> abandon)
    : state_(std::make_shared<State>(strand)) {
    // The flag outlives the watch: it belongs to the job, which outlives every attempt.
    asio::co_spawn(
        strand,
        [](std::shared_ptr<State> st, const std::atomic<bool>* stop, std::function<void()> abandon) -> asio::awaitable<void> {
            while (!st->over) {
                st->timer.expires_after(timings().tick);
                co_await st->timer.async_wait(asio::as_tuple(asio::use_awaitable));
                // After destruction of the Watch, neither the stop flag nor abandon may be used.
                if (st->over) break;
                if (stop->load() || hold_active()) {
                    // Set before abandon, so the consumer finds it when its operation fails. The
                    // loop then ends, so abandon runs at most once.
                    st->fired = true;
                    abandon();
                    break;
                }
            }
        }(state_, &stop, std::move(abandon)),
        asio::detached);
}

bool Watch::fired() const { return state_->fired; }

Watch::~Watch() {
    // Cancelling alone is not enough: a timer that has already expired still resumes the task,
    // which then sees this flag.
    state_->over = true;
    state_->timer.cancel();
}

// Only raises the flag; the job ends later on its own. An unknown id succeeds as well.
core::CmdResult vault_cancel(const std::string& id) {
    auto& r = jobs::registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.jobs.find(id); it != r.jobs.end()) it->second.stop->store(true);
    return boost::json::value(nullptr);
}

core::CmdResult vault_hold(std::uint64_t seconds) {
    set_hold(seconds);
    return boost::json::value(nullptr);
}

}  // namespace vault
