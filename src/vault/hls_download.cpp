#include "vault/hls.hpp"

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <limits>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/hls_fetch.hpp"
#include "vault/hls_plan.hpp"
#include "vault/index.hpp"
#include "vault/io.hpp"
#include "vault/jobs.hpp"
#include "vault/source.hpp"

// g++ 12 pairs the coroutine frame's delete with the wrong new (asio's frame allocator defines
// both); the warning is spurious.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vault {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_in_flight = 4;
constexpr std::size_t checkpoint_every = 50;
constexpr std::size_t checkpoint_share = 20;
// Fetches stored before the extrapolated total replaces the plan's estimate.
constexpr std::size_t extrapolate_after = 20;

// The results of the fetches of one run, in the order they finish. Used on the run's strand.
struct Board {
    explicit Board(asio::any_io_executor ex) : wake(ex) {}
    std::deque<std::pair<std::size_t, Step<std::string>>> results;
    std::size_t live = 0;
    asio::steady_timer wake;

    void push(std::size_t fetch, Step<std::string> r) {
        results.emplace_back(fetch, std::move(r));
        --live;
        wake.cancel();
    }
    // Until a result is there (or, with `all`, until no fetch is in flight).
    asio::awaitable<void> wait(bool all) {
        while (all ? live > 0 : results.empty()) {
            wake.expires_at(asio::steady_timer::time_point::max());
            co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
};

std::uint64_t micros_since(std::chrono::steady_clock::time_point t0) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Writes the run's index on the blocking pool, one write at a time. A checkpoint takes a snapshot
// (the index text) and is written while the run goes on storing files; every other write first
// waits for it and is itself awaited, so the last write made is the last one on disk.
class IndexWriter {
public:
    IndexWriter(asio::any_io_executor strand, fs::path path, const Key& key)
        : state_(std::make_shared<State>(strand)), path_(std::move(path)), key_(key) {}
    ~IndexWriter() { wipe(key_); }

    asio::awaitable<core::Status> checkpoint(const HlsIndex& index) {
        const auto t0 = std::chrono::steady_clock::now();
        if (auto st = co_await settle(); !st) co_return st;
        std::string text = index_json(index);
        state_->busy = true;
        asio::post(core::Runtime::get().blocking(), [st = state_, path = path_, key = key_, text = std::move(text)]() mutable {
            const auto w0 = std::chrono::steady_clock::now();
            core::Status written = write_index_text(path, key, text);
            wipe(key);
            index_write_stats().written_micros.fetch_add(micros_since(w0));
            asio::post(st->strand, [st, written = std::move(written)] {
                st->busy = false;
                if (!written) st->failure = written.error();
                st->wake.cancel();
            });
        });
        note(t0);
        co_return core::Status{};
    }

    asio::awaitable<core::Status> write(const HlsIndex& index) {
        const auto t0 = std::chrono::steady_clock::now();
        if (auto st = co_await settle(); !st) co_return st;
        const HlsIndex* idx = &index;
        const fs::path* path = &path_;
        const Key* key = &key_;
        auto job = [path, key, idx] {
            const auto w0 = std::chrono::steady_clock::now();
            core::Status st = write_index(*path, *key, *idx);
            index_write_stats().written_micros.fetch_add(micros_since(w0));
            return st;
        };
        core::Status st = co_await core::run_blocking(std::move(job));
        note(t0);
        co_return st;
    }

    // Waits for a checkpoint still being written; its failure, if it failed.
    asio::awaitable<core::Status> settle() {
        auto st = state_;
        while (st->busy) {
            st->wake.expires_at(asio::steady_timer::time_point::max());
            co_await st->wake.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (st->failure) co_return core::fail(*std::exchange(st->failure, std::nullopt));
        co_return core::Status{};
    }

private:
    struct State {
        explicit State(asio::any_io_executor ex) : strand(ex), wake(ex) {}
        asio::any_io_executor strand;
        asio::steady_timer wake;
        bool busy = false;
        std::optional<std::string> failure;
    };
    static void note(std::chrono::steady_clock::time_point t0) {
        auto& stats = index_write_stats();
        stats.writes.fetch_add(1);
        stats.micros.fetch_add(micros_since(t0));
    }

    std::shared_ptr<State> state_;
    fs::path path_;
    Key key_;
};

std::uint64_t saturate(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::string package_of(const std::vector<Fetch>& fetches) {
    std::vector<PlannedFile> files;
    files.reserve(fetches.size());
    for (const auto& f : fetches) files.push_back({f.name, f.url});
    return package_id(files);
}

bool holds_all(const HlsIndex& index, const HlsPlan& plan) {
    for (const auto& [name, text] : plan.texts)
        if (!index.entries.contains(name)) return false;
    for (const auto& f : plan.fetches)
        if (!index.entries.contains(f.name)) return false;
    return true;
}

}  // namespace

bool checkpoint_due(std::size_t stored, std::size_t entries) {
    return stored >= std::max(checkpoint_every, entries / checkpoint_share);
}

IndexWriteStats& index_write_stats() {
    static IndexWriteStats stats;
    return stats;
}

asio::awaitable<AttemptResult> run_hls_download(HlsInputs in) {
    const auto& stop = *in.job.stop;
    const std::string& id = in.spec.id;
    auto strand = co_await asio::this_coro::executor;

    // Plan.
    Step<HlsPlan> planned = co_await plan_hls(std::move(in.playlist), in.final_url, in.spec.user_agent, stop);
    if (auto* o = std::get_if<Outcome>(&planned)) co_return *o;
    if (auto* f = std::get_if<Failure>(&planned)) {
        if (f->text == account_busy) {
            back_off(connection_limit_hold_seconds);
            co_return Outcome::Paused;
        }
        co_return std::move(*f);
    }
    const HlsPlan plan = std::get<HlsPlan>(std::move(planned));

    // What an earlier run stored, unless the title changed since.
    const fs::path idx_path = io::with_extension(in.container, "idx");
    HlsIndex index = read_index(idx_path, in.device_key).value_or(HlsIndex{});
    const std::string package = package_of(plan.fetches);
    if (!index.package.empty() && index.package != package) {
        core::log::warn(log_target, "[vault] {}: the title was repackaged since this download began - starting over", id);
        index.entries.clear();
    }
    index.package = package;
    index.estimate = plan.estimate;
    index.complete = false;
    in.job.total->store(plan.estimate);

    const bool resume = io::exists(in.container) && !index.entries.empty();
    auto file = io::File::open(in.container, O_RDWR | O_CREAT, 0644);
    if (!file) co_return Failure::fatal("cannot open the download file: " + file.error());
    std::optional<Writer> writer;
    bool start_over = !resume;
    if (resume) {
        auto header = read_header(*file, in.device_key);
        if (!header) co_return Failure::fatal(header.error());
        auto w = Writer::resume(std::move(*file), *header);
        wipe(header->content_key);
        if (!w) co_return Failure::fatal(w.error());
        writer.emplace(std::move(*w));
        // Whole chunks are kept. The bytes of a cut-off chunk go back to the staging buffer, so
        // the chunk is sealed again over the same plaintext; files in it are trusted only when it
        // had been sealed whole.
        const std::uint64_t whole = writer->sealed_plaintext();
        auto restaged = writer->restage_torn();
        if (!restaged) co_return Failure::fatal(restaged.error());
        const std::uint64_t trusted = whole + (restaged->sealed ? restaged->bytes : 0);
        std::erase_if(index.entries, [trusted](const auto& e) { return e.second.first + e.second.second > trusted; });
        if (restaged->sealed && !holds_all(index, plan)) {
            // Nothing may follow a chunk that was sealed whole as the last one.
            core::log::warn(log_target, "[vault] {}: the stored end of this download cannot be continued - starting over", id);
            start_over = true;
        }
    }
    if (start_over) {
        index.entries.clear();
        if (writer) {
            if (auto st = writer->rekey(in.device_key); !st) co_return Failure::fatal(st.error());
        } else {
            auto w = Writer::create(std::move(*file), in.device_key);
            if (!w) co_return Failure::fatal(w.error());
            writer.emplace(std::move(*w));
        }
    }
    auto stored = [&] { return writer->sealed_plaintext() + writer->staged(); };
    in.job.bytes->store(stored());
    if (auto st = check_space(in.spec.free_bytes, plan.estimate > stored() ? plan.estimate - stored() : 0); !st)
        co_return Failure::fatal(st.error());

    // Files lie one after another in the plaintext stream, in the order they are stored.
    auto store_entry = [&](const std::string& name, std::string_view bytes) -> core::Status {
        const std::uint64_t offset = stored();
        auto sealed = writer->absorb({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (!sealed) return core::fail(sealed.error());
        index.entries[name] = {offset, bytes.size()};
        return {};
    };

    IndexWriter index_writer(strand, idx_path, in.device_key);
    for (const auto& [name, text] : plan.texts)
        if (!index.entries.contains(name))
            if (auto st = store_entry(name, text); !st) co_return Failure::fatal(st.error());
    if (auto st = co_await index_writer.write(index); !st) co_return Failure::fatal(st.error());

    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < plan.fetches.size(); ++i)
        if (!index.entries.contains(plan.fetches[i].name)) queue.push_back(i);

    if (!queue.empty()) {
        std::size_t done = plan.fetches.size() - queue.size();
        std::size_t since_checkpoint = 0;
        auto last_progress = std::chrono::steady_clock::now();
        auto board = std::make_shared<Board>(strand);
        auto flight = std::make_shared<InFlight>();
        std::function<void()> abandon = [flight] { flight->abandon(); };
        Watch watch(strand, stop, std::move(abandon));
        std::uint64_t next_id = 0;

        // Ends the run early: the requests still in flight are dropped and awaited (what they
        // received is discarded). `write`: the index is written first.
        auto finish_early = [&](AttemptResult result, bool write) -> asio::awaitable<AttemptResult> {
            flight->abandon();
            if (write) {
                if (auto st = co_await index_writer.write(index); !st) result = Failure::fatal(st.error());
            } else {
                (void)co_await index_writer.settle();
            }
            co_await board->wait(true);
            co_return result;
        };

        for (;;) {
            while (board->live < max_in_flight && !queue.empty()) {
                const std::size_t i = queue.front();
                queue.pop_front();
                ++board->live;
                auto on_end = [board, i](std::exception_ptr e, Step<std::string> r) {
                    board->push(i, e ? Step<std::string>(Failure::fatal("the download failed unexpectedly")) : std::move(r));
                };
                asio::co_spawn(strand, fetch_segment(plan.fetches[i], in.spec.user_agent, stop, flight, next_id++),
                               asio::bind_executor(strand, std::move(on_end)));
            }
            if (board->results.empty() && board->live == 0) break;
            co_await board->wait(false);
            auto [i, result] = std::move(board->results.front());
            board->results.pop_front();

            if (auto* o = std::get_if<Outcome>(&result)) co_return co_await finish_early(*o, true);
            if (auto* f = std::get_if<Failure>(&result)) co_return co_await finish_early(std::move(*f), true);
            if (auto st = store_entry(plan.fetches[i].name, std::get<std::string>(result)); !st)
                co_return co_await finish_early(Failure::fatal(st.error()), false);
            ++done;
            if (stop.load() || hold_active())
                co_return co_await finish_early(interruption(stop), true);

            const std::uint64_t now_stored = stored();
            in.job.bytes->store(now_stored);
            if (checkpoint_due(++since_checkpoint, index.entries.size())) {
                since_checkpoint = 0;
                if (auto st = co_await index_writer.checkpoint(index); !st)
                    co_return co_await finish_early(Failure::fatal(st.error()), false);
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - last_progress >= timings().progress_interval) {
                last_progress = now;
                const std::size_t n = plan.fetches.size();
                std::uint64_t total = plan.estimate;
                if (done >= 1 && done >= std::min(n, extrapolate_after))
                    total = saturate(static_cast<double>(n) * static_cast<double>(now_stored) / static_cast<double>(done));
                total = std::max(total, now_stored);
                in.job.total->store(total);
                in.progress(now_stored, total);
            }
        }
    }

    // Every file is stored. The index lists them all before the tail is sealed, so that an end
    // between the two leaves an index that covers the sealed tail; then the data goes to disk, the
    // index is marked complete and the container gets its total.
    const std::uint64_t total = stored();
    if (writer->staged() > 0)
        if (auto st = co_await index_writer.write(index); !st) co_return Failure::fatal(st.error());
    Writer* w = &*writer;
    auto seal_tail = [w]() -> core::Status {
        auto tail = w->flush_tail();
        if (!tail) return core::fail(tail.error());
        return w->file().sync();
    };
    if (auto st = co_await core::run_blocking(std::move(seal_tail)); !st) co_return Failure::fatal(st.error());
    index.complete = true;
    if (auto st = co_await index_writer.write(index); !st) co_return Failure::fatal(st.error());
    auto finish = [w, total]() -> core::Status { return w->finalise(total); };
    if (auto st = co_await core::run_blocking(std::move(finish)); !st) co_return Failure::fatal(st.error());
    in.job.bytes->store(total);
    in.job.total->store(total);
    co_return Outcome::Done;
}

}  // namespace vault
