#include "vod_audio_proxy/converter_args.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <filesystem>
#include <fstream>

#include "core/child.hpp"
#include "core/runtime.hpp"
#include "core/stderr_tail.hpp"
#include "core/test_util.hpp"

namespace {

using Args = std::vector<std::string>;

const Args kHead = {"-hide_banner", "-loglevel", "warning"};
const Args kCopy = {"-c:a", "copy"};
const Args kTranscode = {"-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k"};
const Args kTail = {"-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"};

Args cat(std::initializer_list<Args> parts) {
    Args out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(RemuxArgs, SeekMappingAndAudioMode) {
    const std::string in = "http://127.0.0.1:9/forward/t/stream";
    struct Case {
        double start;
        std::uint32_t index;
        bool transcode;
        Args expected;
    };
    const Args input = {"-protocol_whitelist", "http,https,tcp,tls,crypto,pipe", "-i", in};
    const Args map0 = cat({input, {"-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy"}});
    const Args map2 = cat({input, {"-map", "0:v:0", "-map", "0:a:2?", "-c:v", "copy"}});
    const Case cases[] = {
        {0, 0, false, cat({kHead, map0, kCopy, kTail})},
        {0.1, 0, false, cat({kHead, map0, kCopy, kTail})},
        {-5, 2, true, cat({kHead, map2, kTranscode, kTail})},
        {0.1000001, 0, false, cat({kHead, {"-noaccurate_seek", "-ss", "0.1000001"}, map0, kCopy, kTail})},
        {90, 2, true, cat({kHead, {"-noaccurate_seek", "-ss", "90"}, map2, kTranscode, kTail})},
        {12.5, 0, true, cat({kHead, {"-noaccurate_seek", "-ss", "12.5"}, map0, kTranscode, kTail})},
    };
    for (const auto& c : cases) {
        auto got = vod_audio_proxy::build_ffmpeg_args(in, c.index, c.transcode, c.start);
        EXPECT_EQ(got, c.expected) << "start " << c.start << " index " << c.index << " transcode " << c.transcode;
    }
    EXPECT_EQ(vod_audio_proxy::build_ffmpeg_args(in, 0, false, 0).size(), 24u);
    EXPECT_EQ(vod_audio_proxy::build_ffmpeg_args(in, 0, false, 1).size(), 27u);
    EXPECT_EQ(vod_audio_proxy::build_ffmpeg_args(in, 0, true, 0).size(), 30u);
    EXPECT_EQ(vod_audio_proxy::build_ffmpeg_args(in, 0, true, 1).size(), 33u);
}

// The real converter with these arguments opens nothing but the whitelisted protocols: a file
// named as input is refused.
TEST(RemuxArgs, TheConverterOpensNoFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("plim-whitelist-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto secret = dir / "secret.ts";
    std::ofstream(secret) << "not media";
    for (const std::string input : {"file:" + secret.string(), secret.string()}) {
        core::SpawnSpec spec;
        spec.program = "ffmpeg";
        spec.args = vod_audio_proxy::build_ffmpeg_args(input, 0, false, 0);
        spec.err = core::Stdio::pipe;
        auto child = core::Child::spawn(spec, core::Runtime::get().executor());
        ASSERT_TRUE(child);
        core::StderrTail tail;
        testutil::run(tail.read_from(std::move(*child->take_stderr())));
        auto status = testutil::run(child->wait());
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->success()) << input;
        EXPECT_NE(tail.suffix().find("not on whitelist"), std::string::npos) << input << tail.suffix();
    }
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(testutil::no_children_within());
}

TEST(RemuxArgs, StartIsThePlainShortestDecimal) {
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"}, {90, "90"}, {0.25, "0.25"}, {0.1000001, "0.1000001"}, {5400.04, "5400.04"},
        {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {7200, "7200"},
    };
    for (auto& [v, text] : cases) EXPECT_EQ(vod_audio_proxy::format_seconds(v), text) << v;
}

TEST(RemuxArgs, OnlyHttpOn127001IsReadDirectly) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/abc/stream/film.mkv", true},
        {"http://127.0.0.1/x", true},
        {"HTTP://127.1:9/x", true},  // the same address once normalised
        {"http://localhost:8080/abc/stream", false},
        {"https://127.0.0.1:8080/x", false},
        {"http://127.0.0.2:8080/x", false},
        {"http://[::1]:8080/x", false},
        {"http://example.com/x", false},
        {"not a url", false},
        {"ftp://127.0.0.1/x", false},
    };
    for (auto& [url, direct] : cases) EXPECT_EQ(vod_audio_proxy::is_loopback_http(url), direct) << url;
}

// The converter tail through a real child's standard error.
TEST(ConverterTail, KeepsTheLastTenLinesAsWritten) {
    namespace asio = boost::asio;
    struct Case {
        std::string script;
        std::string suffix;
    };
    const Case cases[] = {
        {"for i in 1 2 3 4 5 6 7 8 9 10 11; do echo line$i >&2; done",
         " (line2 | line3 | line4 | line5 | line6 | line7 | line8 | line9 | line10 | line11)"},
        {"printf 'a\\r\\nb\\rc\\n\\nlast' >&2", " (a | b\rc |  | last)"},
        {"printf '\\377ok\\n' >&2", " (\xEF\xBF\xBDok)"},
        {"true", ""},
    };
    for (const auto& c : cases) {
        core::SpawnSpec spec;
        spec.program = "/bin/sh";
        spec.args = {"-c", c.script};
        spec.err = core::Stdio::pipe;
        auto child = core::Child::spawn(spec, core::Runtime::get().executor());
        ASSERT_TRUE(child);
        core::StderrTail tail;
        testutil::run(tail.read_from(std::move(*child->take_stderr())));
        EXPECT_TRUE(tail.ended());
        EXPECT_EQ(tail.suffix(), c.suffix) << c.script;
        (void)testutil::run(child->wait());
    }
    EXPECT_TRUE(testutil::no_children_within());
}

}  // namespace
