/*
 * Runs one page sniff at a time in a separate window and turns the reports of its script into
 * application events. Each sniff gets a new generation number, which is written into its script;
 * reports and time-outs with another number have no effect. Starting, cancelling and timing out
 * take turns through `sniff_lock`, while reports only compare the number. A time-out or a cancel
 * announces the end with "qz:sniff-done"; a new sniff replaces the old one without that event.
 */
#include "sniffer/commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "sniffer/candidate.hpp"
#include "sniffer/script.hpp"
#include "sniffer/state.hpp"

namespace sniffer {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::size_t max_report_bytes = 262'144;
constexpr std::size_t max_candidates = 100;
constexpr std::size_t max_field_bytes = 8'192;
// No upper bound is set on a sniff; this only keeps the timer's expiry representable (100 years).
constexpr std::uint64_t longest_timeout_ms = 100ull * 365 * 24 * 3600 * 1000;

// The key is present even without an icon, with null as its value.
json::value favicon_payload(const SnifferState& state) {
    auto favicon = state.take_favicon();
    json::object o;
    o["favicon"] = favicon ? json::value(*favicon) : json::value(nullptr);
    return o;
}

json::value candidate_payload(const SniffedCandidate& c) {
    auto opt = [](const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); };
    json::object o;  // keys in alphabetical order
    o["referer"] = opt(c.referer);
    o["url"] = c.url;
    o["userAgent"] = opt(c.user_agent);
    return o;
}

// Sizes are counted in bytes: a field of 8192 passes and one of 8193 does not. A url of white
// space alone is refused, and an absent optional field fits.
bool acceptable(const SniffedCandidate& c) {
    if (c.url.size() > max_field_bytes || core::text::trim_unicode_space(c.url).empty()) return false;
    auto fits = [](const std::optional<std::string>& s) { return !s || s->size() <= max_field_bytes; };
    return fits(c.user_agent) && fits(c.referer);
}

// Ends the sniff of `generation` once its time is up, unless a later sniff or a cancel replaced it.
asio::awaitable<void> time_out(std::shared_ptr<SnifferState> state, std::uint64_t generation,
                               std::chrono::milliseconds after) {
    asio::steady_timer timer(co_await asio::this_coro::executor, after);
    co_await timer.async_wait(asio::use_awaitable);
    auto guard = co_await state->sniff_lock.lock();
    // Compared only once the lock is held, because a cancel or a new sniff may have run during the
    // wait. The shared pointer keeps the state alive until then.
    if (state->generation() != generation) co_return;
    state->host->close_sniffer_window();
    core::events::emit("qz:sniff-done", favicon_payload(*state));
}

}  // namespace

std::shared_ptr<SnifferState> make_state() { return std::make_shared<SnifferState>(shell_window_host()); }

// Writes the number over each placeholder, so for generation 7 "%%GENERATION%%" becomes "7".
std::string make_script(std::uint64_t generation) {
    static constexpr std::string_view placeholder = "%%GENERATION%%";
    std::string out = script_template;
    const std::string number = std::to_string(generation);
    for (auto pos = out.find(placeholder); pos != std::string::npos; pos = out.find(placeholder, pos + number.size()))
        out.replace(pos, placeholder.size(), number);
    return out;
}

asio::awaitable<core::CmdResult> sniff_page(SnifferState& state, std::string url, std::uint64_t timeout_ms) {
    // The address is checked before anything is touched, so a bad one leaves a running sniff
    // alone.
    auto parsed = core::url::parse(url);
    if (!parsed) co_return core::fail(core::cmd_error(core::code::other, parsed.error()));
    if (!core::url::is_http(*parsed))
        co_return core::fail(core::cmd_error(core::code::other, "url must be http or https"));

    // Held until the window is open, so a cancel that comes meanwhile waits and then finds a
    // window to close.
    auto guard = co_await state.sniff_lock.lock();
    state.host->close_sniffer_window();
    const std::uint64_t generation = state.advance_generation();
    // Cleared before the new page opens, so an old icon is not reported for it and an early new
    // one is not lost.
    state.set_favicon(std::nullopt);
    auto opened = co_await state.host->open_sniffer_window(std::string(parsed->buffer()), make_script(generation));
    if (!opened) co_return core::fail(core::cmd_error(core::code::other, opened.error()));
    guard.unlock();

    // The upper limit is applied before the conversion to milliseconds, then the lower one: if
    // `min_timeout` were 5000, a request for 1000 would wait 5000.
    auto after = std::max(state.min_timeout, std::chrono::milliseconds(std::min(timeout_ms, longest_timeout_ms)));
    // shared_from_this needs a state owned by a shared_ptr, as `make_state` creates it.
    core::spawn_detached(time_out(state.shared_from_this(), generation, after), "sniff time-out");
    co_return json::value(nullptr);
}

asio::awaitable<core::CmdResult> cancel_sniff(SnifferState& state) {
    auto guard = co_await state.sniff_lock.lock();
    // Makes the pending time-out find a different number and stop, so it does not announce the end
    // a second time.
    state.advance_generation();
    state.host->close_sniffer_window();
    core::events::emit("qz:sniff-done", favicon_payload(state));
    co_return json::value(nullptr);
}

core::CmdResult sniff_report(SnifferState& state, const std::string& candidates_json,
                             const std::optional<std::string>& favicon, std::uint64_t generation) {
    // A late report from a replaced page is answered as a success and dropped, before its content
    // is looked at.
    if (generation != state.generation()) return json::value(nullptr);
    if (candidates_json.size() > max_report_bytes)
        return core::fail(core::cmd_error(core::code::other, "candidates payload too large"));
    if (favicon) {
        auto trimmed = core::text::trim_unicode_space(*favicon);
        // A blank or oversized icon is ignored and the earlier one stays. This happens before the
        // candidates are read, so a good icon is kept even if their JSON is refused.
        if (!trimmed.empty() && trimmed.size() <= max_field_bytes) state.set_favicon(std::string(trimmed));
    }
    auto candidates = read_candidates(candidates_json);
    if (!candidates) return core::fail(core::cmd_error(core::code::other, candidates.error()));
    // The limit counts entries, not accepted ones: of 150 candidates the last 50 are not looked
    // at, even if some of the first 100 are refused.
    const std::size_t n = std::min(candidates->size(), max_candidates);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = (*candidates)[i];
        if (acceptable(c)) core::events::emit("qz:sniff-candidate", candidate_payload(c));
    }
    return json::value(nullptr);
}

core::CmdResult sniff_report_drm(SnifferState& state, std::uint64_t generation) {
    if (generation == state.generation()) core::events::emit("qz:sniff-drm", json::value(nullptr));
    return json::value(nullptr);
}

}  // namespace sniffer

namespace sniffer::command {

boost::asio::awaitable<core::CmdResult> sniff_page(const core::Args& a, SnifferState& state) {
    auto url = a.text("url");
    auto timeout_ms = a.u64("timeoutMs");
    if (auto e = core::first_error(url, timeout_ms)) co_return core::fail(std::move(*e));
    co_return co_await sniffer::sniff_page(state, std::move(*url), *timeout_ms);
}

// Not a coroutine itself: it passes on the inner awaitable, which holds `state` by reference until
// it finishes.
boost::asio::awaitable<core::CmdResult> cancel_sniff(const core::Args&, SnifferState& state) {
    return sniffer::cancel_sniff(state);
}

core::CmdResult sniff_report(const core::Args& a, SnifferState& state) {
    auto candidates_json = a.text("candidatesJson");
    auto favicon = a.opt_text("favicon");
    auto generation = a.u64("generation");
    if (auto e = core::first_error(candidates_json, favicon, generation)) return core::fail(std::move(*e));
    // `*favicon` is still an optional, so a call without an icon is valid.
    return sniffer::sniff_report(state, *candidates_json, *favicon, *generation);
}

core::CmdResult sniff_report_drm(const core::Args& a, SnifferState& state) {
    auto generation = a.u64("generation");
    if (!generation) return core::fail(generation.error());
    return sniffer::sniff_report_drm(state, *generation);
}

}  // namespace sniffer::command
