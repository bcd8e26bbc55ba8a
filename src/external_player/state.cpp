/*
 * Looks up and changes four maps keyed by player kind, each under its own mutex. Results leave as
 * copies or shared pointers, so nothing returned refers into a map once its lock is released. Each
 * call is atomic by itself, but a sequence of calls is not.
 */
#include "external_player/state.hpp"

namespace external_player {

std::shared_ptr<ExternalPlayerState> make_state() { return std::make_shared<ExternalPlayerState>(); }

// A new kind gets a null entry that is filled under the same lock, so two simultaneous first
// callers receive the same mutex.
std::shared_ptr<core::AsyncMutex> ExternalPlayerState::launch_lock(const std::string& kind) {
    std::lock_guard lk(locks_mu_);
    auto& l = locks_[kind];
    if (!l) l = std::make_shared<core::AsyncMutex>();
    return l;
}

std::optional<Slot> ExternalPlayerState::get(const std::string& kind) {
    std::lock_guard lk(slots_mu_);
    auto it = slots_.find(kind);
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

void ExternalPlayerState::set(const std::string& kind, Slot slot) {
    std::lock_guard lk(slots_mu_);
    slots_[kind] = std::move(slot);
}

// Look-up and removal share one lock, so of two concurrent callers only one gets the slot.
std::optional<Slot> ExternalPlayerState::drop_slot(const std::string& kind) {
    std::lock_guard lk(slots_mu_);
    auto it = slots_.find(kind);
    if (it == slots_.end()) return std::nullopt;
    Slot s = std::move(it->second);
    slots_.erase(it);
    return s;
}

std::uint64_t ExternalPlayerState::next_watch_generation(const std::string& kind) {
    std::lock_guard lk(generations_mu_);
    return ++generations_[kind];
}

// Once generation 2 is issued, a holder of 1 gets false. A kind without a generation also gives
// false, and no entry is added for it.
bool ExternalPlayerState::watch_generation_is_current(const std::string& kind, std::uint64_t generation) {
    std::lock_guard lk(generations_mu_);
    auto it = generations_.find(kind);
    return it != generations_.end() && it->second == generation;
}

bool ExternalPlayerState::set_watched_pid(const std::string& kind, std::uint32_t pid) {
    std::lock_guard lk(watched_mu_);
    auto it = watched_.find(kind);
    if (it != watched_.end() && it->second == pid) return false;
    watched_[kind] = pid;
    return true;
}

// The pid must match, so a late call for an old player leaves its successor alone: with 200
// recorded, clearing 100 does nothing.
void ExternalPlayerState::clear_watched_pid(const std::string& kind, std::uint32_t pid) {
    std::lock_guard lk(watched_mu_);
    auto it = watched_.find(kind);
    if (it != watched_.end() && it->second == pid) watched_.erase(it);
}

}  // namespace external_player
