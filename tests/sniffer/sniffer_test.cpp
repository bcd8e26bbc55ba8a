/*
 * Drives the sniffer commands against a fake window host and records the events they emit.
 * Starting a sniff advances a generation number, closes the old window and opens a new one whose
 * script carries that number. Reports and time-outs bring their generation back and have no effect
 * once it is stale. Commands that handle windows run as coroutines on the shared runtime while the
 * test thread waits, whereas reports are plain calls. Several tests depend on real time, so their
 * delays are chosen relative to the fixture's 150 ms minimum.
 */
#include "sniffer/commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "sniffer/script.hpp"
#include "sniffer/state.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

// Records the window requests the sniffer makes, in order.
class FakeHost : public sniffer::WindowHost {
public:
    void close_sniffer_window() override {
        std::lock_guard lock(mu);
        calls.push_back("close");
    }
    // The delay is awaited before the mutex is taken, so no lock is held while the coroutine is
    // suspended. The call is recorded when the delay ends, and a refused opening is recorded as
    // well.
    asio::awaitable<core::Status> open_sniffer_window(std::string url, std::string script) override {
        if (open_delay > 0ms) {
            asio::steady_timer t(co_await asio::this_coro::executor, open_delay);
            co_await t.async_wait(asio::use_awaitable);
        }
        std::lock_guard lock(mu);
        calls.push_back("open " + url);
        scripts.push_back(script);
        if (!refuse.empty()) co_return core::fail(refuse);
        co_return core::Status{};
    }
    // Returns a copy made under the lock, because a time-out on the runtime may add a call while
    // the test reads.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return calls;
    }

    std::mutex mu;
    std::vector<std::string> calls;
    // Holds one script for each opening, while `calls` also holds the closes, so the two lists do
    // not share indexes.
    std::vector<std::string> scripts;
    std::string refuse;  // non-empty: opening fails with this message
    std::chrono::milliseconds open_delay{0};
};

struct Event {
    std::string name;
    json::value payload;
};

// Collects emitted events in order by installing itself as the process's event sink. The sink
// captures `this`, so the destructor must take it out again before the members go away.
class Recorder {
public:
    Recorder() {
        core::events::set_sink([this](std::string name, json::value payload) {
            std::lock_guard lock(mu_);
            events_.push_back({std::move(name), std::move(payload)});
            cv_.notify_all();
        });
    }
    ~Recorder() { core::events::set_sink(nullptr); }
    std::vector<Event> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Filters a copy, so the lock is not held meanwhile; the order of emission is kept.
    std::vector<Event> named(const std::string& name) {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Returns true as soon as at least `n` such events have arrived, counting earlier ones, and
    // false when the limit passes. Surplus events do not fail here; tests that care check the
    // exact count afterwards.
    bool wait_for_count(const std::string& name, std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            std::size_t k = 0;
            for (auto& e : events_) k += e.name == name;
            return k >= n;
        });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// `co_spawn` needs a result type that can be default-constructed, which T may not be; the optional
// provides one.
template <class T>
asio::awaitable<std::optional<T>> wrap(asio::awaitable<T> a) {
    co_return co_await std::move(a);
}

// Runs a command's task on the runtime and waits for its answer.
template <class T>
T run(asio::awaitable<T> a) {
    // Blocks the calling thread until the task ends and rethrows what it throws, so it belongs on
    // the test thread and not inside a task of the runtime.
    return *asio::co_spawn(core::Runtime::get().executor(), wrap(std::move(a)), asio::use_future).get();
}

class Sniffer : public ::testing::Test {
protected:
    // The host comes first because the state is built with it. The recorder is declared last and
    // so is destroyed first, but still after TearDown, whose cancel emits one more event. The 150
    // ms are the shortest time-out the state grants.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<sniffer::SnifferState> state = std::make_shared<sniffer::SnifferState>(host, 150ms);
    Recorder recorder;

    // Time-outs still pending become stale, so none fires into a later test.
    void TearDown() override { (void)run(sniffer::cancel_sniff(*state)); }

    core::CmdResult report(const std::string& json, std::optional<std::string> favicon, std::uint64_t gen) {
        return sniffer::sniff_report(*state, json, favicon, gen);
    }
    // The default time-out of 0 is raised to the fixture's minimum. The generation is read after
    // the command returns and belongs to this sniff as long as no other one starts in between.
    std::uint64_t start(const std::string& url = "https://example.test/page", std::uint64_t timeout_ms = 0) {
        auto r = run(sniffer::sniff_page(*state, url, timeout_ms));
        EXPECT_TRUE(r) << r.error();
        return state->generation();
    }
};

TEST_F(Sniffer, ScriptCarriesTheGenerationEverywhere) {
    // The largest 64-bit value shows that the number is written out in full as an unsigned
    // decimal.
    std::string s = sniffer::make_script(18446744073709551615ull);
    EXPECT_EQ(s.find("%%GENERATION%%"), std::string::npos);
    EXPECT_NE(s.find("const sniffGeneration = 18446744073709551615;"), std::string::npos);
    EXPECT_NE(s.find("__qzSnifferInstalled"), std::string::npos);
}

TEST_F(Sniffer, RefusedAddressesChangeNothing) {
    state->set_favicon("https://kept/favicon.ico");
    struct Case {
        const char* url;
        const char* error;
    };
    const Case cases[] = {
        {"ftp://example.test/a", "OTHER:url must be http or https"},
        {"file:///etc/passwd", "OTHER:url must be http or https"},
        {"javascript:alert(1)", "OTHER:url must be http or https"},
        {"/relative/page", "OTHER:relative URL without a base"},
        {"http://", "OTHER:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = run(sniffer::sniff_page(*state, c.url, 5000));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
    // The generation is 0 before the first sniff, and a refused address must not advance it.
    EXPECT_EQ(state->generation(), 0u);
    EXPECT_EQ(state->take_favicon(), "https://kept/favicon.ico");
    EXPECT_TRUE(host->snapshot().empty());
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(Sniffer, PageClosesTheOldWindowThenOpensWithItsGeneration) {
    state->set_favicon("https://old/favicon.ico");
    // Scheme and host are lower-cased and the blank is encoded, so the window receives the
    // normalized address. The long time-out keeps the end of the sniff out of this test.
    auto g = start("HTTP://Example.TEST/a b", 60'000);
    EXPECT_EQ(g, 1u);
    EXPECT_EQ(state->take_favicon(), std::nullopt);
    auto calls = host->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    // The close is requested even though no window has been opened yet.
    EXPECT_EQ(calls[0], "close");
    EXPECT_EQ(calls[1], "open http://example.test/a%20b");
    EXPECT_NE(host->scripts[0].find("const sniffGeneration = 1;"), std::string::npos);
}

TEST_F(Sniffer, ShortTimeOutsCountAsTheMinimumAndEndWithTheFavicon) {
    // Taken before the sniff starts, so the measured time cannot come out shorter than the real
    // wait.
    auto t0 = std::chrono::steady_clock::now();
    auto g = start("https://example.test/", 0);
    // An empty report can still deliver a favicon; the blanks and the newline around it are
    // trimmed off.
    ASSERT_TRUE(report("[]", "  https://example.test/icon.png\n", g));
    ASSERT_TRUE(recorder.wait_for_count("qz:sniff-done", 1, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
    auto done = recorder.named("qz:sniff-done");
    EXPECT_EQ(json::serialize(done[0].payload), R"({"favicon":"https://example.test/icon.png"})");
    // Checked as soon as the event has arrived, so the window must be closed before the event goes
    // out.
    EXPECT_EQ(host->snapshot().back(), "close");
    // The generation stays: a late report of the ended sniff is still taken.
    EXPECT_EQ(state->generation(), g);
    ASSERT_TRUE(report(R"([{"url":"https://example.test/late.m3u8"}])", std::nullopt, g));
    // No wait is needed: a report emits its events before it returns.
    EXPECT_EQ(recorder.named("qz:sniff-candidate").size(), 1u);
}

TEST_F(Sniffer, ASecondSniffReplacesTheFirstAndOnlyItEnds) {
    auto g1 = start("https://one.test/", 0);
    auto g2 = start("https://two.test/", 400);
    EXPECT_EQ(g2, g1 + 1);
    // The first time-out (150 ms) finds its generation stale: no event, no close.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(recorder.named("qz:sniff-done").empty());
    EXPECT_EQ(host->snapshot(), (std::vector<std::string>{"close", "open https://one.test/", "close",
                                                          "open https://two.test/"}));
    // Reports of the first page are dropped from now on.
    ASSERT_TRUE(report(R"([{"url":"https://one.test/a.m3u8"}])", "https://one.test/i.png", g1));
    ASSERT_TRUE(recorder.wait_for_count("qz:sniff-done", 1, 5s));
    // Leaves time for an unwanted second event to show up before the count is checked.
    std::this_thread::sleep_for(200ms);
    auto done = recorder.named("qz:sniff-done");
    ASSERT_EQ(done.size(), 1u);
    // The favicon is null because the first page's stale report was dropped together with its
    // icon.
    EXPECT_EQ(json::serialize(done[0].payload), R"({"favicon":null})");
    EXPECT_TRUE(recorder.named("qz:sniff-candidate").empty());
}

TEST_F(Sniffer, ATimeOutWaitingForTheLockNeverClosesTheNextWindow) {
    auto g1 = start("https://one.test/", 0);
    // The next sniff holds the lock while its window opens slowly, across the first time-out.
    host->open_delay = 300ms;
    // The second sniff starts at about 50 ms and holds the lock until about 350 ms. The first
    // time-out falls due at 150 ms, has to wait, and finds its generation stale once it gets the
    // lock.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(run(sniffer::sniff_page(*state, "https://two.test/", 5000)));
    EXPECT_EQ(state->generation(), g1 + 1);
    // Gives the time-out that was waiting a chance to run, so a wrong close would be recorded by
    // now.
    std::this_thread::sleep_for(100ms);
    auto calls = host->snapshot();
    EXPECT_EQ(calls.back(), "open https://two.test/");
    EXPECT_TRUE(recorder.named("qz:sniff-done").empty());
}

TEST_F(Sniffer, AWindowThatCannotOpenLeavesTheGenerationAdvancedAndNoTimeOut) {
    state->set_favicon("https://old/i.png");
    host->refuse = "no display";
    auto r = run(sniffer::sniff_page(*state, "https://example.test/", 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OTHER:no display");
    EXPECT_EQ(state->generation(), 1u);
    // The old favicon is dropped before the opening is tried, so a failure does not bring it back.
    EXPECT_EQ(state->take_favicon(), std::nullopt);
    // Twice the minimum time-out, so one armed by mistake would have fired by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(recorder.events().empty());
    // The lock was released: a later sniff goes through.
    host->refuse.clear();
    // The failed attempt used up generation 1.
    EXPECT_EQ(start(), 2u);
}

TEST_F(Sniffer, CancelEndsWhateverRunsAndAlwaysReportsDone) {
    // Nothing is running, yet the cancel advances the generation and reports done, so a caller
    // waiting for the event is not left hanging.
    ASSERT_TRUE(run(sniffer::cancel_sniff(*state)));
    ASSERT_TRUE(recorder.wait_for_count("qz:sniff-done", 1, 1s));
    EXPECT_EQ(json::serialize(recorder.named("qz:sniff-done")[0].payload), R"({"favicon":null})");
    EXPECT_EQ(state->generation(), 1u);

    auto g = start("https://example.test/", 10'000);
    ASSERT_TRUE(report("[]", "https://example.test/f.ico", g));
    ASSERT_TRUE(run(sniffer::cancel_sniff(*state)));
    auto done = recorder.named("qz:sniff-done");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(json::serialize(done[1].payload), R"({"favicon":"https://example.test/f.ico"})");
    EXPECT_EQ(host->snapshot().back(), "close");
    // The cancelled page's reports are stale now.
    ASSERT_TRUE(report(R"([{"url":"https://example.test/x.m3u8"}])", std::nullopt, g));
    ASSERT_TRUE(sniffer::sniff_report_drm(*state, g));
    EXPECT_TRUE(recorder.named("qz:sniff-candidate").empty());
    EXPECT_TRUE(recorder.named("qz:sniff-drm").empty());
    // A cancel after a finished sniff repeats the favicon.
    ASSERT_TRUE(run(sniffer::cancel_sniff(*state)));
    // Reading the favicon does not clear it, and only a new sniff drops it, so the second cancel
    // reports the same one.
    EXPECT_EQ(json::serialize(recorder.named("qz:sniff-done")[2].payload), R"({"favicon":"https://example.test/f.ico"})");
}

TEST_F(Sniffer, StaleReportsAreDroppedSilently) {
    auto g = start("https://example.test/", 60'000);
    state->set_favicon("https://example.test/kept.ico");
    // With `g` at 1 these are 0 and 2: a number ahead of the current one is refused just like an
    // older one.
    for (std::uint64_t stale : {g - 1, g + 1}) {
        EXPECT_TRUE(report(R"([{"url":"https://x/a.m3u8"}])", "https://x/other.ico", stale));
        // These 300,000 blanks are over the size limit and not valid JSON, so a success shows that
        // the generation is checked first.
        EXPECT_TRUE(report(std::string(300'000, ' '), std::nullopt, stale));  // not even the size is looked at
        EXPECT_TRUE(sniffer::sniff_report_drm(*state, stale));
    }
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(state->take_favicon(), "https://example.test/kept.ico");
}

TEST_F(Sniffer, ReportSizeLimitAndFaviconRules) {
    auto g = start("https://example.test/", 60'000);

    // Exactly 262,144 bytes is read; one more is refused before the favicon is looked at.
    std::string fits = "[" + std::string(262'142, ' ') + "]";
    ASSERT_EQ(fits.size(), 262'144u);
    EXPECT_TRUE(report(fits, "https://example.test/a.ico", g));
    EXPECT_EQ(state->take_favicon(), "https://example.test/a.ico");
    // One more trailing blank keeps the JSON valid, so only the size can cause the refusal.
    auto big = report(fits + " ", "https://example.test/b.ico", g);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "OTHER:candidates payload too large");
    EXPECT_EQ(state->take_favicon(), "https://example.test/a.ico");

    struct Case {
        std::string favicon;
        std::optional<std::string> stored;  // none: the earlier favicon stays
    };
    // The no-break space in UTF-8: trimming covers Unicode white space and not just the ASCII
    // kind.
    const std::string nbsp = "\xC2\xA0";
    // The limit of 8,192 bytes applies after trimming. The last case has 8,196 bytes as sent and
    // is kept, while 8,193 bytes without blanks are refused.
    const Case cases[] = {
        {" \t https://e.test/1.ico \n", "https://e.test/1.ico"},
        {nbsp + "https://e.test/2.ico" + nbsp, "https://e.test/2.ico"},
        {"     ", std::nullopt},
        {"", std::nullopt},
        {std::string(8'193, 'f'), std::nullopt},
        {"  " + std::string(8'192, 'g') + "  ", std::string(8'192, 'g')},
    };
    for (const auto& c : cases) {
        // A known value is set before each case, so that a refused favicon shows up as `before`.
        state->set_favicon("before");
        EXPECT_TRUE(report("[]", c.favicon, g));
        EXPECT_EQ(state->take_favicon(), c.stored.value_or("before"));
    }

    // A malformed report still stores its favicon, and answers the reader's message.
    auto bad = report("[{\"url\":}", "https://e.test/bad.ico", g);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("OTHER:", 0), 0u);
    // The prefix alone is 6 characters, so a longer text means that the reader's message follows
    // it.
    EXPECT_GT(bad.error().size(), 6u);
    EXPECT_EQ(state->take_favicon(), "https://e.test/bad.ico");
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(Sniffer, CandidatesAreEmittedInOrderUpToTheHundredthSkippingBadOnes) {
    auto g = start("https://example.test/", 60'000);
    json::array list;
    // Entries 3 to 7 are each refused for one reason: an overlong URL, user agent or referer, a
    // blank URL, an empty URL. Entries 8 and 9 sit just inside the rules and must pass.
    for (int i = 0; i < 150; ++i) {
        json::object c;
        c["url"] = "https://example.test/" + std::to_string(i) + ".m3u8";
        if (i == 3) c["url"] = std::string(8'193, 'u');
        if (i == 4) c["userAgent"] = std::string(8'193, 'a');
        if (i == 5) c["referer"] = std::string(8'193, 'r');
        if (i == 6) c["url"] = " \t\n";
        if (i == 7) c["url"] = "";
        if (i == 8) c["url"] = " https://example.test/spaced.m3u8 ";
        if (i == 9) c["userAgent"] = std::string(8'192, 'a');
        list.push_back(c);
    }
    ASSERT_TRUE(report(json::serialize(list), std::nullopt, g));
    auto got = recorder.named("qz:sniff-candidate");
    ASSERT_EQ(got.size(), 95u);  // the first 100, less the five refused
    // Optional fields that were not sent are emitted as null and not left out.
    EXPECT_EQ(json::serialize(got[0].payload),
              R"({"referer":null,"url":"https://example.test/0.m3u8","userAgent":null})");
    // With entries 3 to 7 gone, position 3 holds entry 8 and position 4 holds entry 9.
    EXPECT_EQ(got[3].payload.at("url"), " https://example.test/spaced.m3u8 ");  // passed on untrimmed
    EXPECT_EQ(got[4].payload.at("userAgent").as_string().size(), 8'192u);
    // Refused entries use up places among the hundred; if they did not, the last one would be
    // entry 104.
    EXPECT_EQ(got.back().payload.at("url"), "https://example.test/99.m3u8");
}

TEST_F(Sniffer, DrmReportsOfTheCurrentGenerationAreEachPassedOn) {
    auto g = start("https://example.test/", 60'000);
    // Repeated reports are not merged: three calls give three events.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sniffer::sniff_report_drm(*state, g));
    auto drm = recorder.named("qz:sniff-drm");
    ASSERT_EQ(drm.size(), 3u);
    // The event carries no data; its name is the whole message.
    EXPECT_TRUE(drm[0].payload.is_null());
}

}  // namespace
