/*
 * Runs one download as a coroutine, from waiting for its turn to the closing event. download_task
 * repeats run_download and turns each result into a state, a pause, a retry with growing delay or
 * an end. Each run_download call rebuilds its position from the container on disk, asks the server
 * for the rest, and either hands a playlist to run_hls_download or feeds a plain body through a
 * BackgroundWriter into the container. The job's stop flag, byte count and total are shared
 * through pointers, and the registry entry is removed before the final event goes out.
 */
#include "vault/download.hpp"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <charconv>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "vault/background_writer.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/hls.hpp"
#include "vault/hls_http.hpp"
#include "vault/index.hpp"
#include "vault/io.hpp"
#include "vault/source.hpp"

// g++ 12 pairs the coroutine frame's delete with the wrong new in this file (asio's frame
// allocator defines both); the warning is spurious.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vault {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = core::http;

namespace {

constexpr std::size_t playlist_cap = 16 * 1024 * 1024;

// The request of every attempt: the client's redirects, 15 s to connect, 30 s per read, no limit
// on the whole transfer, the bytes as sent.
http::Request make_request(const StartSpec& spec, std::uint64_t range_from) {
    http::Request req;
    req.url = spec.url;
    req.follow_redirects = true;
    req.max_redirects = 10;
    // Stored offsets, the Range header and Content-Length all count the bytes as transferred;
    // decoded bytes would match none of them.
    req.decompress = false;
    req.connect_timeout = std::chrono::seconds(15);
    req.stall_timeout = std::chrono::seconds(30);
    if (range_from > 0) req.headers.push_back({"Range", fmt::format("bytes={}-", range_from)});
    if (spec.user_agent) req.headers.push_back({"User-Agent", *spec.user_agent});
    return req;
}

std::string net_error(const http::Error& e) { return e.message; }

ResponseInfo info_of(const http::Head& head) {
    ResponseInfo r;
    r.status = head.status;
    r.final_url = head.url;
    auto take = [&](std::string_view name) -> std::optional<std::string> {
        auto v = head.header(name);
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    r.content_type = take("content-type");
    r.etag = take("etag");
    r.last_modified = take("last-modified");
    r.content_range = take("content-range");
    if (auto len = head.header("content-length")) {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
        // The whole value must be digits. Something like "12, 12" leaves content_length unset, and
        // the length checks further down are then skipped.
        if (ec == std::errc() && p == len->data() + len->size() && !len->empty()) r.content_length = n;
    }
    return r;
}

bool begins_with_extm3u(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    return first != std::string_view::npos && text.substr(first, 7) == "#EXTM3U";
}


}  // namespace

// One attempt: settle what the container already holds, send the request, judge the answer, then
// receive and finish. Nothing about the position is carried over from an earlier attempt, so it
// can be called again after a pause or a transient failure.
asio::awaitable<AttemptResult> run_download(const StartSpec& spec, const fs::path& container, const Key& device_key,
                                            const Job& job, const ProgressFn& progress) {
    const auto& stop = *job.stop;
    if (hold_active()) co_return Outcome::Paused;

    // An address or user agent no request can carry fails here, before the container is touched.
    if (auto why = http::refusal(make_request(spec, 0))) co_return Failure::fatal("cannot download from this address: " + *why);

    const fs::path idx_path = io::with_extension(container, "idx");
    const fs::path src_path = io::with_extension(container, "src");
    // Has to be asked before the open, because O_CREAT makes the file exist either way.
    const bool existed = io::exists(container);
    auto file = io::File::open(container, O_RDWR | O_CREAT, 0644);
    if (!file) co_return Failure::fatal("cannot open the download file: " + file.error());

    std::optional<Writer> writer;
    std::optional<io::File> held;  // an unfinished segmented container, untouched until needed
    std::uint64_t segmented_stored = 0;
    if (!existed) {
        // Index and source files without their container describe bytes that are gone, and would
        // mislead the checks below.
        io::remove_quietly(idx_path);
        io::remove_quietly(src_path);
        auto w = Writer::create(std::move(*file), device_key);
        if (!w) co_return Failure::fatal(w.error());
        writer.emplace(std::move(*w));
    } else {
        auto header = read_header(*file, device_key);
        if (!header) co_return Failure::fatal(header.error());
        if (header->total != 0) {
            auto len = file->size();
            if (!len) co_return Failure::fatal(len.error());
            // The size follows exactly from the total: 1,500,000 bytes take two chunks, so the
            // file must be 84 + 1,500,000 + 2 × 16 = 1,500,116 bytes long.
            if (*len != finished_size(header->total)) co_return Failure::fatal("this download is damaged");
            io::remove_quietly(src_path);  // left by an end that came between the total and this deletion
            job.bytes->store(header->total);
            job.total->store(header->total);
            co_return Outcome::Done;
        }
        if (auto idx = read_index(idx_path, device_key); idx && idx->complete) {
            // The process ended between the last index write and storing the total. Only a file
            // holding every byte the index promises is finished that way.
            const std::uint64_t total = stored_len(*idx);
            auto len = file->size();
            if (!len) co_return Failure::fatal(len.error());
            if (total > 0 && *len == finished_size(total)) {
                if (auto st = finalise(*file, total); !st) co_return Failure::fatal(st.error());
                job.bytes->store(total);
                job.total->store(total);
                co_return Outcome::Done;
            }
        }
        if (io::exists(idx_path)) {
            // A segmented download: the segmented pipeline resumes it from its index, and must
            // see a cut-off last chunk as it is (its files arrive in another order each run).
            auto len = file->size();
            if (!len) co_return Failure::fatal(len.error());
            // A cut-off last chunk does not count. A file of 3,000,000 bytes holds two whole
            // chunks, so 2,097,152 plaintext bytes are reported as stored.
            segmented_stored = whole_chunks(*len) * chunk_plain;
            held.emplace(std::move(*file));
        } else {
            auto w = Writer::resume(std::move(*file), *header);
            if (!w) co_return Failure::fatal(w.error());
            writer.emplace(std::move(*w));
        }
        wipe(header->content_key);
    }

    // Counts whole sealed chunks only; this is the offset at which a plain download asks the
    // server to continue.
    std::uint64_t stored = writer ? writer->sealed_plaintext() : segmented_stored;
    job.bytes->store(stored);
    const bool segmented = io::exists(idx_path) || looks_like_playlist_url(spec.url);

    // Starts the container over from byte 0 under a new content key.
    auto start_over = [&]() -> core::Status {
        // Either `writer` or `held` is set here. Both paths end with a writer that has a new
        // content key, so chunk numbers can begin at 0 again without repeating a key and nonce
        // pair.
        if (!writer) {
            auto w = Writer::create(std::move(*held), device_key);
            if (!w) return core::fail(w.error());
            writer.emplace(std::move(*w));
            held.reset();
        } else if (auto st = writer->rekey(device_key); !st) {
            return st;
        }
        stored = 0;
        job.bytes->store(0);
        return {};
    };
    // The source is no longer what the stored part came from.
    auto source_changed = [&]() -> AttemptResult {
        core::log::warn(log_target, "[vault] {}: the file changed on the server since this download began - starting over",
                        spec.id);
        if (auto st = start_over(); !st) return Failure::fatal(st.error());
        io::remove_quietly(src_path);
        // Transient, so that download_task tries again; the container is empty by then and the
        // next attempt asks for the source from its first byte.
        return Failure::transient("the file changed on the server");
    };

    // A segmented download fetches its playlist from the start whatever is stored, so only a plain
    // one sends a Range.
    auto transfer = http::Client::shared().start(make_request(spec, stored > 0 && !segmented ? stored : 0));
    // A stop or a hold cancels the transfer within a tick; whatever was awaited then fails. (The
    // lambda is named: g++ 12 destroys a lambda temporary of a co_await expression twice.)
    auto strand = co_await asio::this_coro::executor;
    std::function<void()> drop = [transfer] { transfer->cancel(); };
    Watch watch(strand, stop, std::move(drop));
    auto interrupted = [&stop] { return AttemptResult(stop.load() ? Outcome::Stopped : Outcome::Paused); };
    auto head = co_await transfer->head();
    // The watch is checked after each await on the transfer and before the result is looked at. A
    // cancelled transfer also shows up as an error, and would otherwise count as a network failure
    // and use up a retry.
    if (watch.fired()) co_return interrupted();
    if (!head) {
        if (is_refused(head.error())) co_return Failure::fatal("cannot download from this address: " + net_error(head.error()));
        co_return Failure::transient("cannot reach the server: " + net_error(head.error()));
    }
    const ResponseInfo info = info_of(*head);

    if (info.status < 200 || info.status > 299) {
        auto body = co_await read_body_text(*transfer, error_body_cap);
        if (watch.fired()) co_return interrupted();
        const std::string text = body ? std::move(body->text) : std::string();
        // A server that refuses because of too many connections starts a hold and counts as a
        // pause, so it does not add to the retries in download_task.
        if (is_connection_limit(info.status, text)) {
            back_off(connection_limit_hold_seconds);
            co_return Outcome::Paused;
        }
        // 408 and the 5xx answers may pass with time; other refusals, such as 403 or 404, would
        // come back the same and end the download.
        const bool transient = info.status == 408 || info.status >= 500;
        co_return Failure::answered(info.status, transient ? Failure::Kind::transient : Failure::Kind::fatal);
    }

    if (stored > 0 && !segmented) {
        // A 206 must continue exactly at `stored`, or its bytes would be sealed at the wrong
        // position. A start named in Content-Range that differs is treated as a changed source; if
        // none can be read, the requested offset is assumed.
        if (info.status != 206) {
            // The range was ignored: this answer is the whole source from its first byte.
            if (auto st = start_over(); !st) co_return Failure::fatal(st.error());
        } else if (auto first = content_range_start(info.content_range.value_or("")); first && *first != stored) {
            co_return source_changed();
        }
    }
    // For a 206 the length covers only the rest: with 2,097,152 bytes stored and 902,848
    // announced, the total is 3,000,000. After start_over `stored` is 0 and the length is the
    // whole.
    if (info.content_length) job.total->store(stored + *info.content_length);

    if (is_playlist(info)) {
        auto body = co_await read_body_text(*transfer, playlist_cap);
        if (watch.fired()) co_return interrupted();
        if (!body) co_return Failure::transient("the download was interrupted: " + net_error(body.error()));
        if (!begins_with_extm3u(body->text)) co_return Failure::fatal(std::string(playlist_not_a_file));
        if (body->over_cap) co_return Failure::fatal("the playlist is too large");
        // The segmented pipeline gets the container by path, so both handles are given up first to
        // keep to one writer at a time.
        writer.reset();
        held.reset();
        HlsInputs hls{container, progress, info.final_url, std::move(body->text), spec, device_key, job};
        co_return co_await run_hls_download(std::move(hls));
    }
    // A plain body from here on: an index of an earlier segmented attempt would describe other bytes.
    io::remove_quietly(idx_path);
    // No Range was sent for a supposed playlist, so this body starts at byte 0 and cannot follow
    // stored chunks. A held container needs start_over even with nothing stored, since that is
    // what creates its writer.
    if (segmented && (stored > 0 || !writer)) {
        if (auto st = start_over(); !st) co_return Failure::fatal(st.error());
        // The total set earlier still included the stored bytes that have just been discarded.
        if (info.content_length) job.total->store(*info.content_length);
    }

    if (info.content_length)
        if (auto st = check_space(spec.free_bytes, *info.content_length); !st) co_return Failure::fatal(st.error());

    const std::string fingerprint = source_fingerprint(info);
    // An attempt from byte 0 records which source the container belongs to; a resumed one compares
    // against that record before adding to it. Without a readable record the comparison is
    // skipped.
    if (stored == 0) {
        (void)io::write_atomically(src_path, fingerprint);
    } else if (auto saved = io::read_file(src_path); saved && !same_source(*saved, fingerprint)) {
        co_return source_changed();
    }

    // The body: sealing and writing run on the blocking pool beside the reception, so the shared
    // HTTP client is never held up by the disk.
    const std::uint64_t body_start = stored;
    std::uint64_t received = 0;
    // Works on `writer` by reference, so each way out of the loop waits for it with drain or
    // settle before the writer is used directly or destroyed.
    BackgroundWriter bg(*writer, strand);
    auto write_failure = [&](const std::string& text) -> AttemptResult {
        // The writer reports this text when a rewritten chunk would differ from its torn
        // predecessor. That means another source, not a broken disk, so the download starts over
        // instead of failing.
        if (text == resumed_data_differs) return source_changed();
        return Failure::fatal(text);
    };
    auto last_progress = std::chrono::steady_clock::now();
    for (;;) {
        auto piece = co_await transfer->next();
        if (watch.fired() || !piece) {
            co_await bg.drain();  // whole chunks are kept; the staged part is dropped with the writer
            if (watch.fired()) co_return interrupted();
            co_return Failure::transient("the download was interrupted: " + net_error(piece.error()));
        }
        // A successful but empty result marks the end of the body.
        if (!*piece) break;
        const auto& chunk = **piece;
        bg.add({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
        if (bg.failure()) {
            // Awaited before write_failure, which may rekey the writer that the background work
            // uses.
            co_await bg.settle();
            co_return write_failure(*bg.failure());
        }
        received += chunk.size();
        // Counts bytes received, including those not yet sealed. A later attempt sets the value
        // back to the sealed chunks, so the reported progress can fall after an interruption.
        job.bytes->store(body_start + received);
        const auto now = std::chrono::steady_clock::now();
        if (now - last_progress >= timings().progress_interval) {
            last_progress = now;
            progress(job.bytes->load(), job.total->load());
        }
    }
    co_await bg.drain();
    if (bg.failure()) co_return write_failure(*bg.failure());
    // A connection closed early can look like a normal end. Storing the total now would mark a
    // partial file as finished; the whole chunks stay for the next attempt to continue from.
    // Without a stated length the end is taken as given.
    if (info.content_length && received != *info.content_length)
        co_return Failure::transient("the download was interrupted: the body ended before its stated length");
    // The last chunk, the flush to disk and the total: blocking work, on the pool.
    const std::uint64_t total = body_start + received;
    // A plain pointer is enough, because this coroutine and its writer stay alive until the
    // blocking call has been awaited.
    Writer* w = &*writer;
    auto finish = [w, total]() -> core::Status {
        auto tail = w->flush_tail();
        if (!tail) return core::fail(tail.error());
        return w->finalise(total);
    };
    auto finished = co_await core::run_blocking(std::move(finish));
    // Sealing the tail can also meet the torn chunk of a resumed container, so this failure goes
    // through the same distinction.
    if (!finished) co_return write_failure(finished.error());
    stored = total;
    // Deleted only after the total is stored: until then an interrupted container still needs its
    // source record.
    io::remove_quietly(src_path);
    job.bytes->store(stored);
    job.total->store(stored);
    co_return Outcome::Done;
}

// Drives a job from the queue to its end. The loops leave through `end`, which starts as stopped,
// so a stop during the queue, a pause or a retry delay needs no further handling; registry, key
// and final event are dealt with once at the bottom.
asio::awaitable<void> download_task(TaskInputs in) {
    const std::string& id = in.spec.id;
    const Job& job = in.job;
    auto state = [&](std::string_view s) { emit_state(id, s); };
    enum class End { finished, stopped, failed } end = End::stopped;
    std::optional<Failure> failure;

    bool queued = false;
    bool turn = false;
    while (!job.stop->load()) {
        if (is_turn(job.turn)) {
            turn = true;
            break;
        }
        // The turn is polled every tick, but the state is sent just once, and not at all when the
        // turn has already come.
        if (!queued) {
            state("queued");
            queued = true;
        }
        co_await sleep_for(timings().tick);
    }

    if (turn) {
        core::log::info(log_target, "[vault] {}: start from {}", id, url_host(in.spec.url));
        state("downloading");
        std::uint32_t retries = 0;
        // The highest byte count seen at a failure, used to tell an attempt that got further from
        // one that did not.
        std::uint64_t mark = job.bytes->load();
        const ProgressFn progress = [id](std::uint64_t b, std::uint64_t t) { emit_progress(id, b, t); };
        for (;;) {
            AttemptResult r = co_await run_download(in.spec, in.container, in.device_key, job, progress);
            if (auto* o = std::get_if<Outcome>(&r)) {
                if (*o == Outcome::Done) {
                    end = End::finished;
                    break;
                }
                if (*o == Outcome::Stopped) break;
                core::log::info(log_target, "[vault] {}: paused (playback or a busy account)", id);
                // A pause leaves `retries` alone. The task waits for the hold to end and then
                // makes a new attempt, which resumes from the container.
                state("paused");
                while (!job.stop->load() && hold_active()) co_await sleep_for(timings().tick);
                if (job.stop->load()) break;
                state("downloading");
                continue;
            }
            Failure& f = std::get<Failure>(r);
            if (!f.is_transient()) {
                end = End::failed;
                failure = std::move(f);
                break;
            }
            std::string_view next_state = "retrying";
            // Getting past the mark restarts the count at 1. Re-receiving unsealed bytes is no
            // progress: after a break at 1.5 MiB the next attempt resumes at 1 MiB and has to pass
            // 1.5 MiB to count.
            if (job.bytes->load() > mark) {
                mark = job.bytes->load();
                retries = 1;
            } else if (++retries > 8) {
                // After eight retries without progress, a server that keeps answering with an
                // error status ends the download. With no status the network is presumed down, so
                // the task shows "offline" and keeps trying.
                if (f.status) {
                    end = End::failed;
                    failure = std::move(f);
                    break;
                }
                next_state = "offline";
            }
            state(next_state);
            // Doubles from 2 s: retries 1 to 5 wait 2, 4, 8, 16 and 32 s, and from the sixth on 64
            // is cut to 60. Capping the shift at 5 keeps it valid while an offline task goes on
            // counting.
            const std::uint64_t delay = std::min<std::uint64_t>(2ull << std::min<std::uint32_t>(retries - 1, 5), 60);
            core::log::warn(log_target, "[vault] {}: retry {} in {}s at {} bytes: {}", id, retries, delay,
                            job.bytes->load(), f.text);
            co_await sleep_unless_cancelled(*job.stop, delay);
            if (job.stop->load()) break;
            state("downloading");
        }
    }

    {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        // The turn is compared because the id may by now belong to a newer job, whose entry must
        // stay.
        if (auto it = r.jobs.find(id); it != r.jobs.end() && it->second.turn == job.turn) r.jobs.erase(it);
    }
    note_activity(in.dir);
    // No attempt follows, so the task's own copy of the key can go.
    wipe(in.device_key);
    switch (end) {
        case End::stopped: state("stopped"); break;
        case End::finished:
            core::events::emit("qz:vault-done", boost::json::object{{"id", id}, {"bytes", job.bytes->load()}});
            break;
        case End::failed:
            core::log::warn(log_target, "[vault] {}: failed: {}", id, failure->text);
            // The address gave a web page or the like in place of a playlist, so the container is
            // worthless and is removed with its index. Other failures leave the files for a later
            // start.
            if (failure->text == playlist_not_a_file) {
                io::remove_quietly(io::with_extension(in.container, "idx"));
                io::remove_quietly(in.container);
            }
            core::events::emit("qz:vault-error", boost::json::object{{"id", id}, {"message", failure->text},
                                                                      {"reason", failure_reason(*failure)}});
            break;
    }
}

void spawn_download_task(TaskInputs inputs) {
    // The task and the watches of its transfers share one strand.
    auto strand = asio::make_strand(core::Runtime::get().io());
    // Copied before `inputs` is moved into the task, because the completion handler needs them
    // after the task's frame is gone.
    auto id = inputs.spec.id;
    auto turn = inputs.job.turn;
    auto dir = inputs.dir;
    asio::co_spawn(strand, download_task(std::move(inputs)), [id, turn, dir](std::exception_ptr ep) {
        // A normal end has already cleaned up and sent its event. Only an escaped exception gets
        // past this line, and then the registry entry is removed and "stopped" sent here, so that
        // the id is not left looking active.
        if (!ep) return;
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            core::log::error(log_target, "[vault] {}: the download task failed: {}", id, e.what());
        } catch (...) {
            core::log::error(log_target, "[vault] {}: the download task failed", id);
        }
        {
            auto& r = jobs::registry();
            std::lock_guard lock(r.mu);
            if (auto it = r.jobs.find(id); it != r.jobs.end() && it->second.turn == turn) r.jobs.erase(it);
        }
        note_activity(dir);
        emit_state(id, "stopped");
    });
}

}  // namespace vault
