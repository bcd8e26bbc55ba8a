/*
 * Downloads the lists of a warm-up job into staged files. `run_job` starts one `run_kind`
 * coroutine per kind on a shared strand and waits for them all before it settles the job's state.
 * `run_kind` works in rounds: round r takes candidate r of each step, and the first round in which
 * every step succeeds wins. Within a round, `download_step` sends the request and
 * `stream_step_body` writes the body to disk. The coroutines share the job: kind records are
 * changed under their own locks, and the `cancelled` flag is looked at after the waits on a
 * transfer. A kind's final record is written before its event goes out.
 */
#include "warmup/runner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/private_file.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "warmup/array_marks.hpp"

namespace warmup {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The least time between two progress events of one step. The kind's record is not held back by it
// and follows each chunk.
constexpr auto progress_interval = 150ms;
constexpr int max_redirects = 5;
// Bounds how long a cancel goes unnoticed while a server is silent, and also how long a watcher
// lingers after its step has ended.
constexpr auto cancel_poll = 100ms;
// A list can be cut for parallel parsing at most once per this many bytes.
constexpr std::uint64_t part_spacing = 1 << 20;

using StepResult = core::Result<StagedFile>;

std::string other(std::string_view detail) { return core::cmd_error(core::code::other, detail); }

// A time limit of 0 ms would mean "no limit" to the client; here it means the shortest one.
std::chrono::milliseconds limit_of(std::uint64_t ms) {
    // A hundred years is 3,153,600,000,000 ms, or about 3.15e18 ns, which still fits a signed
    // 64-bit nanosecond count. Without the upper bound, a huge request value would turn negative
    // in the cast or overflow when converted to clock ticks.
    constexpr std::uint64_t longest = 100ull * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1, longest));
}

// The step's name alone picks the limit. It is looked up anew for each body, so a changed limit
// applies from the next step on.
std::uint64_t step_cap(const WarmupStepSpec& step) {
    return step.name == "playlist" ? staged_limits().playlist : staged_limits().other;
}

// The shift turns bytes into whole MiB, rounding down: a cap of 104857600 prints as 100, and one
// below 1 MiB prints as 0.
std::string too_large(const WarmupStepSpec& step, std::uint64_t cap) {
    return other(fmt::format("the {} is larger than {} MiB", step.name == "playlist" ? "playlist" : "list", cap >> 20));
}

// --- kind record updates (each under the kind's own lock, held for the update only) ---

void set_kind_state(WarmupJob& job, std::size_t i, std::string state) {
    std::lock_guard lock(job.kinds[i]->mu);
    job.kinds[i]->value.state = std::move(state);
}

// State, mirror and files change under one lock, so a reader holding that lock cannot see "done"
// without its files.
void set_kind_done(WarmupJob& job, std::size_t i, std::uint32_t mirror, std::vector<StagedFile> files) {
    std::lock_guard lock(job.kinds[i]->mu);
    auto& k = job.kinds[i]->value;
    k.state = "done";
    k.winning_mirror_index = mirror;
    k.staged_files = std::move(files);
}

void set_kind_error(WarmupJob& job, std::size_t i, std::string error) {
    std::lock_guard lock(job.kinds[i]->mu);
    auto& k = job.kinds[i]->value;
    k.state = "error";
    k.error = std::move(error);
}

// A `total` of 0 stands for a length that is not known. `bytes` counts within one step, so the
// recorded figure drops back when another step or another attempt starts.
void update_kind_bytes(WarmupJob& job, std::size_t i, std::uint64_t bytes, std::uint64_t total) {
    std::lock_guard lock(job.kinds[i]->mu);
    job.kinds[i]->value.bytes = bytes;
    job.kinds[i]->value.total_bytes = total;
}

// --- event payloads ---

json::object base_payload(const WarmupJob& job) {
    // The two ids that open each event payload; with nothing added, this is the whole payload of
    // "qz:warmup-done".
    json::object o;
    o["jobId"] = job.id;
    o["playlistId"] = job.playlist_id;
    return o;
}

json::value build_progress_payload(const WarmupJob& job, const std::string& kind, std::uint64_t bytes,
                                   std::uint64_t total) {
    auto o = base_payload(job);
    o["kind"] = kind;
    o["bytes"] = bytes;
    o["totalBytes"] = total;
    return o;
}

// Reads the files by reference, so it has to run before they are moved into the kind's record.
json::value build_kind_done_payload(const WarmupJob& job, const std::string& kind, std::uint32_t mirror,
                                    const std::vector<StagedFile>& files) {
    auto o = base_payload(job);
    o["kind"] = kind;
    o["winningMirrorIndex"] = mirror;
    o["stagedFiles"] = staged_files_json(files);
    return o;
}

json::value build_kind_error_payload(const WarmupJob& job, const std::string& kind, const std::string& error) {
    auto o = base_payload(job);
    o["kind"] = kind;
    o["error"] = error;
    return o;
}

// --- staged file ---

// The body length the response announces; none for a compressed body (it is decoded here).
std::uint64_t announced_length(const core::http::Head& head) {
    // A missing or malformed length gives 0 as well. The number must fill the whole header:
    // "1048576" is taken, "12, 12" is not, because parsing stops at the comma. A 0 merely skips
    // the early size check; the count kept while streaming still applies.
    if (auto enc = head.header("Content-Encoding"); enc && !enc->empty() && *enc != "identity") return 0;
    auto len = head.header("Content-Length");
    if (!len) return 0;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
    if (ec != std::errc() || p != len->data() + len->size()) return 0;
    return n;
}

// Cancels the step's transfer soon after the job is cancelled, so a silent server does not keep
// the job waiting for its time limit.
asio::awaitable<void> watch_for_cancel(std::shared_ptr<WarmupJob> job, std::weak_ptr<core::http::Transfer> transfer,
                                       std::shared_ptr<std::atomic<bool>> over) {
    // The watcher runs detached from the step. It holds the transfer weakly so as not to prolong
    // its life, and shares `over` because it may wake after the step's frame is gone.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!*over) {
        timer.expires_after(cancel_poll);
        co_await timer.async_wait(asio::use_awaitable);
        // Looked at again after the sleep, since the step may have ended meanwhile and its
        // transfer then needs no cancel.
        if (*over) co_return;
        if (!job->cancelled) continue;
        if (auto t = transfer.lock()) t->cancel();
        co_return;
    }
}

// `kind` and `client` are references into what `run_job` owns. They stay valid because `run_job`
// waits for its kinds before its frame ends.
struct StepContext {
    std::shared_ptr<WarmupJob> job;
    std::size_t kind_index;
    const std::string& kind;
    core::http::Client& client;
    std::uint64_t timeout_ms;
};

// Streams the body into the step's staged file. Empty failure text: stopped by a cancel.
asio::awaitable<StepResult> stream_step_body(const StepContext& ctx, const WarmupStepSpec& step,
                                             core::http::Transfer& transfer, const core::http::Head& head) {
    WarmupJob& job = *ctx.job;
    // The name is built from the kind and the step, not from the candidate, so a later attempt at
    // the same step writes to the same path.
    const fs::path path = job.staging_dir / staged_file_name(ctx.kind, step.name);
    core::PrivateFileWriter out;
    if (auto st = out.open(path); !st) co_return core::fail(other(st.error()));

    // Used for each failure once the file is open, so a failed step leaves no partial file to be
    // taken for a whole one. The error of the removal itself is dropped in favour of the text that
    // explains the failure.
    auto fail_and_remove = [&](std::string text) -> StepResult {
        std::error_code ec;
        fs::remove(path, ec);
        return core::fail(std::move(text));
    };

    const std::uint64_t total = announced_length(head);
    const std::uint64_t cap = step_cap(step);
    // An announced length over the cap is refused before any of the body is read.
    if (total > cap) co_return fail_and_remove(too_large(step, cap));
    std::uint64_t bytes = 0;
    ArrayMarks marks(part_spacing);
    auto last_event = std::chrono::steady_clock::now();
    for (;;) {
        auto next = co_await transfer.next();
        // Checked before the transfer's own error: a transfer stopped by the watcher may end with
        // one, and that must count as a cancel and not as a mirror's failure.
        if (job.cancelled) co_return fail_and_remove("");
        if (!next) co_return fail_and_remove(other(next.error().message));
        // A successful result holding no chunk marks the end of the body.
        if (!*next) break;
        const core::Chunk& chunk = **next;
        // Counted after decoding, so a small compressed bomb stops here too.
        if (bytes + chunk.size() > cap) co_return fail_and_remove(too_large(step, cap));
        if (auto st = out.append(chunk.view()); !st) co_return fail_and_remove(other(st.error()));
        // The marks are fed the same decoded bytes that go to the file, in the same order, so the
        // two describe the same content.
        marks.feed(chunk.view());
        bytes += chunk.size();
        if (step.emit_bytes) {
            update_kind_bytes(job, ctx.kind_index, bytes, total);
            auto now = std::chrono::steady_clock::now();
            // With chunks at 60, 120, 180 and 300 ms, only the one at 180 sends an event, as 300
            // is just 120 ms later. The clock starts with the body, so a quick download may send
            // none.
            if (now - last_event >= progress_interval) {
                core::events::emit("qz:warmup-progress", build_progress_payload(job, ctx.kind, bytes, total));
                last_event = now;
            }
        }
    }
    // Buffered bytes must reach the file before the step counts as staged; a write error that
    // shows up only here fails the step too.
    if (auto st = out.flush(); !st) co_return fail_and_remove(other(st.error()));
    // An empty body is a failure despite its good status, which lets the next candidate have its
    // turn.
    if (bytes == 0) co_return fail_and_remove(other("upstream sent no data"));
    co_return StagedFile{step.name, core::text::utf8_lossy(path.string()), marks.is_array(), marks.marks()};
}

asio::awaitable<StepResult> download_step(const StepContext& ctx, const WarmupStepSpec& step,
                                          const WarmupRequestSpec& candidate) {
    core::http::Request req;
    req.url = candidate.url;
    if (candidate.user_agent) req.headers.push_back({"User-Agent", *candidate.user_agent});
    // Sent to every hop on the candidate's own origin and to no other.
    req.authorization = candidate.authorization;
    req.follow_redirects = true;
    req.max_redirects = max_redirects;
    req.decompress = true;
    // The job's one limit is used twice, for connecting and for stalls, so it is not a budget for
    // the step as a whole.
    req.connect_timeout = limit_of(ctx.timeout_ms);
    req.stall_timeout = limit_of(ctx.timeout_ms);

    auto transfer = ctx.client.start(std::move(req));
    auto over = std::make_shared<std::atomic<bool>>(false);
    core::spawn_detached(watch_for_cancel(ctx.job, transfer, over), "warm-up cancel watch");
    // Sets the flag on every way out of this coroutine, exceptions included, so that the watcher
    // stops. Being declared after `transfer`, it is destroyed first.
    struct Over {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Over() { *flag = true; }
    } over_guard{over};

    auto head = co_await transfer->head();
    // The empty text marks a cancel; `run_kind` looks at the job's flag before it would record
    // that text as a failure.
    if (ctx.job->cancelled) co_return core::fail(std::string());
    if (!head) co_return core::fail(other(head.error().message));
    // Checked before the staged file is created, so an error page never reaches the directory.
    if (head->status < 200 || head->status > 299)
        co_return core::fail(other("upstream status " + std::to_string(head->status)));
    co_return co_await stream_step_body(ctx, step, *transfer, *head);
}

asio::awaitable<void> run_kind(std::shared_ptr<WarmupJob> job, std::size_t index, const WarmupKindSpec& spec,
                               core::http::Client& client, std::uint64_t timeout_ms) {
    set_kind_state(*job, index, "downloading");
    const StepContext ctx{job, index, spec.kind, client, timeout_ms};

    std::size_t attempts = 0;
    // The longest candidate list sets the number of rounds. With lists of 3 and 2, round 2 can
    // still start on the first step but runs out at the second, and the error kept from an earlier
    // round is reported. With no steps or no candidates there is no round at all.
    for (const auto& step : spec.steps) attempts = std::max(attempts, step.candidates.size());

    std::optional<std::string> last_failure;
    std::optional<std::pair<std::uint32_t, std::vector<StagedFile>>> winner;
    for (std::size_t r = 0; r < attempts && !winner; ++r) {
        if (job->cancelled) co_return;
        std::vector<StagedFile> staged;
        std::optional<std::uint32_t> mirror;
        bool out_of_candidates = false;
        bool failed = false;
        for (const auto& step : spec.steps) {
            if (r >= step.candidates.size()) {
                // The attempt cannot finish; what it staged so far stays in the directory.
                out_of_candidates = true;
                break;
            }
            const auto& candidate = step.candidates[r];
            // The first step's candidate names the mirror for the whole round; the indices of the
            // later steps are not compared with it.
            if (!mirror) mirror = candidate.mirror_index;
            auto result = co_await download_step(ctx, step, candidate);
            if (!result) {
                // One failed step voids the round: files already staged in it are deleted and the
                // next round begins again at the first step, so a winner's files all come from one
                // round.
                delete_staged_files(staged);
                if (job->cancelled) co_return;
                last_failure = result.error();
                failed = true;
                break;
            }
            staged.push_back(std::move(*result));
        }
        if (out_of_candidates) break;
        // A round that gets here has run at least one step, so `mirror` holds a value.
        if (!failed) winner.emplace(mirror.value_or(0), std::move(staged));
    }

    // A cancelled kind sends no event and keeps the state it had; the job's final state is left to
    // `run_job`.
    if (job->cancelled) co_return;
    if (winner) {
        // Built first because the next line moves the files away. The event goes last, so a
        // listener that looks up the kind on hearing it finds "done".
        auto payload = build_kind_done_payload(*job, spec.kind, winner->first, winner->second);
        set_kind_done(*job, index, winner->first, std::move(winner->second));
        core::events::emit("qz:warmup-kind-done", std::move(payload));
        co_return;
    }
    std::string error = last_failure.value_or(other("no candidates available"));
    set_kind_error(*job, index, error);
    core::events::emit("qz:warmup-kind-error", build_kind_error_payload(*job, spec.kind, error));
}

}  // namespace

StagedLimits& staged_limits() {
    // One object for the whole process, handed out by mutable reference. No lock guards it, so
    // limits should be changed while no job is running.
    static StagedLimits limits;
    return limits;
}

asio::awaitable<void> run_job(std::shared_ptr<WarmupJob> job, std::vector<WarmupKindSpec> kinds,
                              std::uint64_t timeout_ms) {
    // One client, and so one connection pool, for every kind and attempt of the job.
    core::http::Client client(core::Runtime::get().executor(), core::http::default_options());
    // On one strand the kinds take turns instead of running on several threads at once; they
    // overlap only while one of them waits.
    auto strand = asio::make_strand(core::Runtime::get().io());
    // There is room for one message per kind, so `try_send` finds space even if all the kinds
    // finish before the first receive.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> finished(strand, kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // The handler runs however the kind ends, by an exception too, so the loop below cannot be
        // left waiting for it.
        asio::co_spawn(strand, run_kind(job, i, kinds[i], client, timeout_ms),
                       [&finished](std::exception_ptr) { finished.try_send(boost::system::error_code{}); });
    }
    // Must see every kind finish before going on: they hold references to `client` and `kinds`,
    // and the handlers to `finished`, all of which live in this frame.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto [ec] = co_await finished.async_receive(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }

    bool cancelled = false;
    {
        // Reading the flag and writing "done" under one lock leaves no gap between them for a
        // cancel made under the same lock.
        std::lock_guard lock(job->state_mu);
        cancelled = job->cancelled;
        if (!cancelled) job->state = "done";
    }
    if (cancelled) {
        // The job reads as cancelled only once its folder is gone.
        std::error_code ec;
        // Done without the lock, as deleting a folder may take long and others need `state_mu` to
        // read the state.
        fs::remove_all(job->staging_dir, ec);
        std::lock_guard lock(job->state_mu);
        job->state = "cancelled";
        co_return;
    }
    // "Done" means that the kinds have finished, not that they succeeded; one that failed has said
    // so in its own event.
    core::events::emit("qz:warmup-done", base_payload(*job));
}

}  // namespace warmup
