// The pipeline's first-output limit with its real value (10 s).
#include "audio_proxy/commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "audio_proxy/state.hpp"
#include "core/events.hpp"
#include "core/test_origin.hpp"
#include "core/test_util.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Keeps the timings that make_state() sets, and no player connects, so the limit must run from
// registration and not from a first reader.
TEST(LiveProxyRealTimings, NoOutputWithinTenSeconds) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> details;
    // The sink refers to locals of this test and may be called from another thread, hence the lock
    // and the empty sink installed at the end.
    core::events::set_sink([&](std::string, boost::json::value v) {
        std::lock_guard lk(mu);
        details.emplace_back(v.as_object().at("detail").as_string());
        cv.notify_all();
    });
    testutil::Origin o({{"/silent", [](core::loopback::Exchange&) -> asio::awaitable<core::loopback::Answer> {
                             core::loopback::Stream s;
                             s.head.result(http::status::ok);
                             // The head is sent but the body gives nothing for 60 s, so the 10 s
                             // limit is reached first.
                             s.next = []() -> asio::awaitable<std::optional<core::Chunk>> {
                                 asio::steady_timer t(co_await asio::this_coro::executor, 60s);
                                 co_await t.async_wait(asio::use_awaitable);
                                 co_return std::nullopt;
                             };
                             co_return s;
                         }}});
    auto state = audio_proxy::make_state();
    state->candidates = [] { return std::vector<audio_proxy::Candidate>{{"ffmpeg", audio_proxy::FfmpegSource::system}}; };
    auto t0 = std::chrono::steady_clock::now();
    auto r = testutil::run(audio_proxy::register_audio_transcode(*state, o.url("/silent"), std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(r) << r.error();
    std::unique_lock lk(mu);
    cv.wait_for(lk, 20s, [&] { return !details.empty(); });
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], "TIMEOUT:no output from ffmpeg within 10s");
    // The clock started before registration. A limit shortened to a few seconds would fail here
    // even if the message were right.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
    // The sink takes the same mutex, so an event raised during shutdown would block if it were
    // still held.
    lk.unlock();
    audio_proxy::shutdown(*state);
    core::events::set_sink({});
    EXPECT_TRUE(testutil::no_children_within());
}

}  // namespace
