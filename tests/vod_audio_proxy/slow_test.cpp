// The pipeline's limits with their real values: 10 s for the first output, 20 s of silence later.
// Two proxies run side by side so the run takes about 25 s.
#include "vod_audio_proxy/commands.hpp"

#include <gtest/gtest.h>

#include "vod_audio_proxy/state.hpp"
#include "vod_audio_proxy/support.hpp"

namespace {

using namespace remuxtest;

// The timings stay as make_state() sets them. One origin sends no body at all and the other stops
// after 6 MiB, so each proxy runs into a different limit.
TEST(RemuxRealTimings, FirstOutputAndStallLimits) {
    auto silent = FileRoute::serving(&film());
    silent.hold_after = 0;
    auto stalls = FileRoute::serving(&film());
    stalls.hold_after = 6 << 20;
    RemoteOrigin o({{"/silent.mkv", silent.fn()}, {"/stall.mkv", stalls.fn()}});

    std::mutex mu;
    std::condition_variable cv;
    // One sink receives the events of both proxies, so they are told apart by session id and
    // stamped on arrival.
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> details;  // by session
    // The sink refers to local variables, which is why it is taken out again before the test ends.
    core::events::set_sink([&](std::string, boost::json::value v) {
        std::lock_guard lk(mu);
        auto& o = v.as_object();
        details[std::string(o.at("sessionId").as_string())] = {std::string(o.at("detail").as_string()), std::chrono::steady_clock::now()};
        cv.notify_all();
    });
    // Two states are needed because a second registration in the same state would end the first
    // session.
    auto first_state = vod_audio_proxy::make_state();
    auto stall_state = vod_audio_proxy::make_state();
    for (auto* s : {&first_state, &stall_state}) (*s)->candidates = [] { return std::vector<std::string>{"ffmpeg"}; };
    auto reg = [&](vod_audio_proxy::VodAudioProxyState& state, const std::string& url) {
        vod_audio_proxy::RemuxRequest r;
        r.url = url;
        r.audio_stream_index = 1;
        auto out = testutil::run(vod_audio_proxy::register_vod_audio_remux(state, std::move(r)));
        EXPECT_TRUE(out) << out.error();
        return out;
    };
    // Taken before registration, so the measured time can exceed the limit but not fall short of
    // it; 9 s leaves some slack.
    const auto t0 = std::chrono::steady_clock::now();
    auto a = reg(*first_state, o.remote_url("/silent.mkv"));
    auto b = reg(*stall_state, o.remote_url("/stall.mkv"));
    ASSERT_TRUE(a && b);
    Player pa(std::string(a->at("playbackUrl").as_string()));
    Player pb(std::string(b->at("playbackUrl").as_string()));
    ASSERT_TRUE(pb.wait_bytes(1, 10s));
    // Marks the first output seen. More may follow until the origin stops, which can just lengthen
    // the measured silence.
    const auto last_byte_roughly = std::chrono::steady_clock::now();

    std::unique_lock lk(mu);
    // The condition is checked before waiting, so events that have already arrived count.
    cv.wait_for(lk, 40s, [&] { return details.size() == 2; });
    ASSERT_EQ(details.size(), 2u);
    auto& [first_detail, first_at] = details[std::string(a->at("sessionId").as_string())];
    auto& [stall_detail, stall_at] = details[std::string(b->at("sessionId").as_string())];
    EXPECT_EQ(first_detail, "TIMEOUT:no output from ffmpeg within 10s");
    EXPECT_GE(first_at - t0, 9s);
    EXPECT_EQ(stall_detail.rfind("TIMEOUT:no output from ffmpeg for 20s", 0), 0u) << stall_detail;
    EXPECT_GE(stall_at - last_byte_roughly, 18s);
    // The sink takes this mutex too, so it must be free while the proxies shut down.
    lk.unlock();

    vod_audio_proxy::shutdown(*first_state);
    vod_audio_proxy::shutdown(*stall_state);
    core::events::set_sink({});
    EXPECT_TRUE(testutil::no_children_within());
}

}  // namespace
