#pragma once
// Parked asynchronous waits for the synchronisation primitives of the core (Notify, OneShot,
// ChunkQueue). Internal to those primitives.
//
// Contract:
// - A WaitQueue belongs to a primitive whose own mutex guards it; every member except complete()
//   is called with that mutex held. The queue keeps a reference to that mutex for cancellations.
// - A parked wait completes exactly once: with success when the primitive takes it, or with
//   operation_aborted when its cancellation slot fires first. Completion is posted to the waiter's
//   associated executor, never run inline, so no lock is held when a waiter resumes and no waiter
//   runs inside its producer (e.g. the HTTP client's write callback). The executor is kept with its
//   own type-erased wrapper: a completion handler's erased executor only *prefers* not to block.
// - Cancellation is emitted and completions run on the waiter's executor; a waiter whose wait may be
//   cancelled must therefore run on a strand (or a single-threaded executor), as the tasks of the
//   core do.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace core::detail {

namespace asio = boost::asio;
// A parked waiter: its handler and the executor it resumes on.
struct WaitHandler {
    template <class Handler, class = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, WaitHandler>>>
    explicit WaitHandler(Handler&& h)
        : executor(asio::get_associated_executor(h, asio::system_executor())), handler(std::forward<Handler>(h)) {}
    WaitHandler(WaitHandler&&) = default;
    WaitHandler& operator=(WaitHandler&&) = default;

    asio::any_io_executor executor;
    asio::any_completion_handler<void(boost::system::error_code)> handler;
};

// Resumes a waiter on its own executor, never inline; clears its cancellation slot first.
inline void complete_wait(WaitHandler w, boost::system::error_code ec) {
    auto ex = w.executor;
    asio::post(ex, [h = std::move(w.handler), ec]() mutable {
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
    });
}

class WaitQueue {
public:
    explicit WaitQueue(std::mutex& mu) : mu_(&mu) {}

    // Parks `h`. `owner` is the shared state that holds this queue (kept weakly for cancellation).
    template <class Handler>
    void park(std::weak_ptr<void> owner, Handler&& handler) {
        std::uint64_t id = next_id_++;
        // Wrap first: the type-erased handler installs its own forwarder in the original slot and
        // offers a slot of its own, which is where the canceller belongs.
        WaitHandler h(std::forward<Handler>(handler));
        auto slot = asio::get_associated_cancellation_slot(h.handler);
        if (slot.is_connected()) {
            slot.template emplace<Canceller>(Canceller{std::move(owner), this, id});
        }
        waits_.push_back(Entry{id, std::move(h)});
    }

    std::optional<WaitHandler> take_one() {
        if (waits_.empty()) return std::nullopt;
        WaitHandler h = std::move(waits_.front().handler);
        waits_.pop_front();
        return h;
    }

    std::vector<WaitHandler> take_all() {
        std::vector<WaitHandler> out;
        out.reserve(waits_.size());
        for (auto& e : waits_) out.push_back(std::move(e.handler));
        waits_.clear();
        return out;
    }

    bool empty() const { return waits_.empty(); }

private:
    struct Entry {
        std::uint64_t id;
        WaitHandler handler;
    };
    struct Canceller {
        std::weak_ptr<void> owner;
        WaitQueue* queue;
        std::uint64_t id;
        void operator()(asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            auto alive = owner.lock();
            if (!alive) return;
            std::optional<WaitHandler> h;
            {
                std::lock_guard lk(*queue->mu_);
                for (auto it = queue->waits_.begin(); it != queue->waits_.end(); ++it) {
                    if (it->id == id) {
                        h.emplace(std::move(it->handler));
                        queue->waits_.erase(it);
                        break;
                    }
                }
            }
            if (h) complete_wait(std::move(*h), asio::error::operation_aborted);
        }
    };

    std::mutex* mu_;
    std::list<Entry> waits_;
    std::uint64_t next_id_ = 0;
};

}  // namespace core::detail
