/*
 * Fetches one file of a segmented stream into memory and gives its bytes, an outcome such as a
 * pause, or a failure that says whether another attempt may help. A fetch starts its request on
 * the shared client, enters the transfer in the run's InFlight, judges the status, then feeds the
 * body block by block to a BodyReader, which cuts out the wanted bytes. Abandoning the InFlight
 * cancels what is registered and turns later arrivals away, so the fetch looks at that flag after
 * waiting for the head and for each block. Finished fetches add to process-wide statistics that
 * are logged in batches.
 */
#include "vault/hls_fetch.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "vault/device_key.hpp"
#include "vault/jobs.hpp"
#include "vault/source.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vault {

namespace asio = boost::asio;
namespace http = core::http;

// Adds one finished fetch and, at the thirtieth, logs the averages and starts again from zero.
// fetch_add gives the value before the addition, hence the repeated summand. For 30 segments with
// 6000 ms and 60 MB in total it logs 200 ms, 2.00 MB and 10.00 MB/s; times of overlapping fetches
// are summed, so the rate is that of one request, not of the whole download.
void SegmentStats::note(std::chrono::nanoseconds elapsed, std::uint64_t n) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const std::uint64_t ms = static_cast<std::uint64_t>(secs.count()) * 1000 +
                             static_cast<std::uint64_t>((elapsed - secs).count()) / 1'000'000;
    const std::uint64_t m = millis.fetch_add(ms) + ms;
    const std::uint64_t b = bytes.fetch_add(n) + n;
    const std::uint64_t c = segments.fetch_add(1) + 1;
    if (c < 30) return;
    segments.store(0);
    millis.store(0);
    bytes.store(0);
    const double mb = static_cast<double>(b) / 1'000'000.0;
    core::log::info(log_target, "[vault] last {} segments: {} ms and {:.2f} MB each on average, {:.2f} MB/s per request", c,
                    std::llround(static_cast<double>(m) / static_cast<double>(c)), mb / static_cast<double>(c),
                    mb / (static_cast<double>(std::max<std::uint64_t>(m, 1)) / 1000.0));
}

SegmentStats& segment_stats() {
    static SegmentStats stats;
    return stats;
}

http::Client& segment_client() {
    // Held by a pointer that is never deleted, so the client's destructor does not run at process
    // exit.
    static http::Client* client = new http::Client(core::Runtime::get().executor(), http::default_options());
    return *client;
}

// False means the run was abandoned first: the transfer is already cancelled and not registered,
// and the caller must give up.
bool InFlight::add(std::uint64_t id, std::shared_ptr<http::Transfer> transfer) {
    if (abandoned_) {
        transfer->cancel();
        return false;
    }
    transfers_.emplace(id, std::move(transfer));
    return true;
}

void InFlight::remove(std::uint64_t id) { transfers_.erase(id); }

void InFlight::abandon() {
    // Set before any cancel, so that a fetch resumed by one already sees it.
    abandoned_ = true;
    // A cancel may resume its fetch at once, which then unregisters itself: cancel from a copy.
    auto all = std::move(transfers_);
    // A moved-from map has no guaranteed content; emptied, it makes a later remove() a harmless
    // no-op.
    transfers_.clear();
    for (auto& [id, t] : all) t->cancel();
}

namespace {

// Reads the body of a 2xx answer: the whole body, or for a ranged file the bytes of its range out
// of whatever part of the resource the answer carries. Never holds more than the cap.
struct BodyReader {
    const Fetch& fetch;
    std::uint64_t skip = 0;  // bytes of the answer before the file's first byte
    std::string body;

    std::uint64_t wanted() const { return fetch.range ? fetch.range->length : fetch_body_cap; }
    // Never true without a range: such a file ends only where its answer ends.
    bool complete() const { return fetch.range && body.size() == fetch.range->length; }
    // False when the file would pass the cap.
    bool take(std::string_view block) {
        // The skip may span blocks: with 100 to skip, a first block of 60 is dropped whole, and
        // the next loses 40 and keeps 20.
        const std::uint64_t skipped = std::min<std::uint64_t>(skip, block.size());
        block.remove_prefix(static_cast<std::size_t>(skipped));
        skip -= skipped;
        if (!fetch.range && body.size() + block.size() > fetch_body_cap) return false;
        // Cannot wrap, since the body never grows past wanted(). Bytes beyond a range are dropped
        // here rather than refused.
        const std::uint64_t room = wanted() - body.size();
        body.append(block.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, block.size()))));
        return true;
    }
};

std::string too_large(const Fetch& f) {
    return fmt::format("{} is larger than {} MiB", f.kind == FileKind::init ? "an init segment"
                                                   : f.kind == FileKind::key ? "a key" : "a segment",
                       fetch_body_cap >> 20);
}

}  // namespace

asio::awaitable<Step<std::string>> fetch_segment(Fetch fetch, std::optional<std::string> user_agent,
                                                 const std::atomic<bool>& stop, std::shared_ptr<InFlight> flight,
                                                 std::uint64_t id) {
    if (stop.load() || hold_active() || flight->abandoned()) co_return interruption(stop);
    // A range is held whole before it is written: the playlist's length must not size that blindly.
    if (fetch.range && fetch.range->length > fetch_body_cap) co_return Failure::fatal(too_large(fetch));
    const auto started = std::chrono::steady_clock::now();
    http::Request req = get_request(fetch.url, user_agent);
    req.http1_only = true;
    // Both ends of the header are inclusive: offset 1000 with length 500 asks for bytes=1000-1499.
    if (fetch.range)
        req.headers.push_back({"Range", fmt::format("bytes={}-{}", fetch.range->offset,
                                                    fetch.range->offset + fetch.range->length - 1)});
    auto transfer = segment_client().start(std::move(req));
    if (!flight->add(id, transfer)) co_return interruption(stop);
    // Unregisters on every way out of the coroutine, exceptions included.
    struct Unregister {
        InFlight& flight;
        std::uint64_t id;
        ~Unregister() { flight.remove(id); }
    } unregister{*flight, id};

    auto head = co_await transfer->head();
    // Tested before the error, because a cancelled transfer would otherwise pass for a network
    // fault.
    if (flight->abandoned()) co_return interruption(stop);
    if (!head) {
        if (is_refused(head.error())) co_return Failure::fatal(std::string(unusable_address(fetch.kind)));
        co_return Failure::transient("the download was interrupted: " + head.error().message);
    }
    if (head->status < 200 || head->status > 299) {
        // The connection limit is recognised from status and text together; a text that cannot be
        // read counts as empty.
        auto text = co_await read_body_text(*transfer, error_body_cap);
        const std::string body = text ? std::move(text->text) : std::string();
        if (is_connection_limit(head->status, body)) {
            back_off(connection_limit_hold_seconds);
            co_return Outcome::Paused;
        }
        const long s = head->status;
        // These statuses leave room for another attempt; others, such as 400 or 416, end the
        // download.
        const bool transient = s == 403 || s == 404 || s == 408 || s == 410 || s >= 500;
        co_return Failure::answered(s, transient ? Failure::Kind::transient : Failure::Kind::fatal);
    }

    BodyReader reader{fetch, 0, {}};
    if (fetch.range) {
        // A 206 carries the part it names; any other success the whole resource.
        std::uint64_t first = 0;
        // For a file at offset 1000, a part starting at 900 gives a skip of 100 and a whole
        // resource a skip of 1000. A part without a readable start is taken to begin at the
        // requested offset.
        if (head->status == 206) {
            auto range = head->header("content-range");
            first = range ? content_range_start(*range).value_or(fetch.range->offset) : fetch.range->offset;
        }
        // The file's first bytes would be missing, and the subtraction below would wrap.
        if (first > fetch.range->offset)
            co_return Failure::transient("the download was interrupted: the server sent another part of the file");
        reader.skip = fetch.range->offset - first;
        reader.body.reserve(static_cast<std::size_t>(fetch.range->length));
    } else if (auto len = head->header("content-length")) {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
        // The length counts only if the entire value is a number. It allows an early refusal and
        // one allocation; without it take() still enforces the cap.
        if (ec == std::errc() && p == len->data() + len->size()) {
            if (n > fetch_body_cap) co_return Failure::fatal(too_large(fetch));
            reader.body.reserve(static_cast<std::size_t>(n));
        }
    }
    while (!reader.complete()) {
        auto block = co_await transfer->next();
        if (flight->abandoned()) co_return interruption(stop);
        if (!block) co_return Failure::transient("the download was interrupted: " + block.error().message);
        // An empty block marks the end of the answer.
        if (!*block) break;
        if (!reader.take((*block)->view())) co_return Failure::fatal(too_large(fetch));
    }
    if (fetch.range && !reader.complete())
        co_return Failure::transient("the download was interrupted: the answer ended before the end of the range");
    transfer->cancel();  // a whole resource sent for a range: the rest is not needed
    segment_stats().note(std::chrono::steady_clock::now() - started, reader.body.size());
    // The explicit move is needed because a member, unlike a local variable, is not moved
    // implicitly on return.
    co_return std::move(reader.body);
}

}  // namespace vault
