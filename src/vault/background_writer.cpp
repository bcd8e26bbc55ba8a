/*
 * Moves the sealing work of a Writer off the strand. The inbox, the busy flag and the failure are
 * touched only on the strand, while a job touches just the writer and its own buffer, so no lock
 * is needed. Each job posts its result back to the strand, which either starts the next job or
 * wakes settle().
 */
#include "vault/background_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"

namespace vault {

namespace asio = boost::asio;

struct BackgroundWriter::State {
    State(Writer& w, asio::any_io_executor ex) : writer(w), strand(ex), wake(ex) { inbox.reserve(2 * chunk_plain); }
    Writer& writer;
    asio::any_io_executor strand;
    asio::steady_timer wake;
    std::vector<std::uint8_t> inbox;  // strand side
    bool busy = false;
    std::optional<std::string> failure;
};

namespace {

// Call on the strand with no job running. The job takes the whole inbox, and its copy of `st`
// keeps the state alive even if the BackgroundWriter goes first.
void submit(const std::shared_ptr<BackgroundWriter::State>& st) {
    st->busy = true;
    std::vector<std::uint8_t> job;
    job.swap(st->inbox);
    st->inbox.reserve(2 * chunk_plain);
    asio::post(core::Runtime::get().blocking(), [st, buf = std::move(job)]() {
        auto r = st->writer.absorb(buf);
        asio::post(st->strand, [st, r = std::move(r)]() {
            st->busy = false;
            if (!r && !st->failure) st->failure = r.error();
            if (!st->failure && st->inbox.size() >= chunk_plain)
                submit(st);
            else
                st->wake.cancel();
        });
    });
}

}  // namespace

BackgroundWriter::BackgroundWriter(Writer& writer, asio::any_io_executor strand)
    : state_(std::make_shared<State>(writer, strand)) {}

void BackgroundWriter::add(std::span<const std::uint8_t> data) {
    state_->inbox.insert(state_->inbox.end(), data.begin(), data.end());
    if (!state_->busy && state_->inbox.size() >= chunk_plain) submit(state_);
}

const std::optional<std::string>& BackgroundWriter::failure() const { return state_->failure; }

asio::awaitable<void> BackgroundWriter::settle() {
    auto st = state_;
    // Cancelling the timer only signals that something changed, so `busy` is tested again after
    // each wake-up.
    while (st->busy) {
        // The timer is set never to expire by itself; as_tuple turns the cancellation into a value
        // instead of an exception.
        st->wake.expires_at(asio::steady_timer::time_point::max());
        co_await st->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> BackgroundWriter::drain() {
    co_await settle();
    // The first settle() guarantees that no job is running, as submit() requires. The rest may be
    // shorter than a chunk.
    if (!state_->inbox.empty() && !state_->failure) {
        submit(state_);
        co_await settle();
    }
}

}  // namespace vault
