// The remux converter search with small stand-in converters: shell scripts that print listings
// shaped like ffmpeg's and log every call, so the tests can see which probes ran.
#include "vod_audio_proxy/discovery.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/converter.hpp"
#include "core/test_util.hpp"
#include "vod_audio_proxy/commands.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kDemuxers =
    "File formats:\n D. = Demuxing supported\n .E = Muxing supported\n --\n"
    " D  matroska,webm   Matroska / WebM\n D  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV\n";
const std::string kDecoders =
    "Decoders:\n V..... = Video\n ------\n V....D h264                 H.264 / AVC / MPEG-4 AVC\n"
    " V....D hevc                 HEVC (High Efficiency Video Coding)\n A....D aac   AAC\n";

class Converters : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plim-remux-conv-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        log_ = dir_ / "calls.log";
        state_ = vod_audio_proxy::make_state();
        state_->candidates = [] { return std::vector<std::string>{}; };
    }
    void TearDown() override {
        EXPECT_TRUE(testutil::no_children_within());
        fs::remove_all(dir_);
    }

    // A stand-in converter answering the two listings; `extra` runs first (e.g. a sleep).
    std::string make(const std::string& name, const std::string& demuxers, const std::string& decoders,
                     const std::string& extra = "") {
        auto p = dir_ / name;
        std::ofstream f(p);
        f << "#!/bin/sh\necho \"$0 $*\" >> '" << log_.string() << "'\n" << extra << "\n"
          << "case \"$2\" in\n -demuxers) printf '%s' '" << demuxers << "' ;;\n -decoders) printf '%s' '" << decoders
          << "' ;;\nesac\n";
        f.close();
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    vod_audio_proxy::Probed probe(std::optional<std::string> custom) {
        return testutil::run(vod_audio_proxy::ensure_probed(*state_, std::move(custom)));
    }

    fs::path dir_, log_;
    std::shared_ptr<vod_audio_proxy::VodAudioProxyState> state_;
};

TEST_F(Converters, ListingsDecideWhatQualifies) {
    struct Case {
        std::string name, demuxers, decoders;
        bool accepted;
        std::size_t calls;  // listings run
        std::string extra = "";
    };
    const Case cases[] = {
        {"good", kDemuxers, kDecoders, true, 2},
        {"capitals", kDemuxers, " V....D H264  x\n V....D HEVC  y\n", true, 2},
        {"prefixed-h264", kDemuxers, " V....D h264_v4l2m2m  x\n V....D hevc  y\n", false, 2},
        {"h264-in-description", kDemuxers, " V....D avc  like h264\n V....D hevc  y\n", false, 2},
        {"no-hevc", kDemuxers, " V....D h264  x\n", false, 2},
        {"mov-in-a-word", " D matroska\n D movie_thing\n", kDecoders, true, 2},
        {"no-matroska", " D mov,mp4\n D webm\n", kDecoders, false, 1},
        {"hangs", kDemuxers, kDecoders, false, 1, "exec sleep 30"},
    };
    for (const auto& c : cases) {
        auto path = make(c.name, c.demuxers, c.decoders, c.extra);
        fs::remove(log_);
        state_->cache.reset();
        auto r = probe(path);
        EXPECT_EQ(r.path.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(*r.path, path);
        }
        EXPECT_FALSE(r.custom_path_ignored) << c.name << ": nothing else is used instead";
        EXPECT_EQ(calls().size(), c.calls) << c.name;
        if (!calls().empty()) {
            EXPECT_NE(calls()[0].find("-hide_banner -demuxers"), std::string::npos);
        }
    }
}

TEST_F(Converters, CustomPathFlagAndOrder) {
    auto good = make("good", kDemuxers, kDecoders);
    auto also_good = make("also-good", kDemuxers, kDecoders);
    auto bad = make("bad", kDemuxers, " V....D h264  x\n");
    struct Case {
        std::optional<std::string> custom;
        std::vector<std::string> candidates;
        std::optional<std::string> path;
        bool ignored;
        std::vector<std::string> probed;  // in order, one entry per program started
    };
    const Case cases[] = {
        {std::nullopt, {bad, good}, good, false, {bad, good}},
        {good, {also_good}, good, false, {good}},
        {bad, {also_good}, also_good, true, {bad, also_good}},
        {bad, {bad}, std::nullopt, false, {bad, bad}},
        {"/nonexistent/ffmpeg", {good}, good, true, {good}},
        {std::string("/opt/ff\nmpeg"), {also_good}, also_good, true, {also_good}},
        {std::string("bad\0path", 8), {also_good}, also_good, true, {also_good}},
        {"bin/ffmpeg", {good}, good, true, {good}},  // relative: never run, whatever the working directory
        {"  " + good + "\t", {also_good}, good, false, {good}},
        {" \n ", {good}, good, false, {good}},
    };
    for (const auto& c : cases) {
        state_->cache.reset();
        state_->candidates = [cands = c.candidates] { return cands; };
        fs::remove(log_);
        auto r = probe(c.custom);
        const std::string label = c.custom ? *c.custom : "(none)";
        EXPECT_EQ(r.path, c.path) << label;
        EXPECT_EQ(r.custom_path_ignored, c.ignored) << label;
        std::vector<std::string> programs;
        for (auto& line : calls())
            if (line.find("-demuxers") != std::string::npos) programs.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(programs, c.probed) << label;
    }
}

TEST_F(Converters, EveryOutcomeIsCachedPerCustomPath) {
    auto good = make("good", kDemuxers, kDecoders);
    auto bad = make("bad", " D webm\n", kDecoders);
    state_->candidates = [bad] { return std::vector<std::string>{bad}; };
    auto none = testutil::run(vod_audio_proxy::vod_audio_remux_available(*state_, std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_EQ(boost::json::serialize(*none), R"({"available":false,"customPathIgnored":false})");
    // A converter installed since does not change a cached "nothing qualified".
    state_->candidates = [good] { return std::vector<std::string>{good}; };
    auto calls_before = calls().size();
    auto again = testutil::run(vod_audio_proxy::vod_audio_remux_available(*state_, std::string("   ")));
    EXPECT_EQ(boost::json::serialize(*again), R"({"available":false,"customPathIgnored":false})");
    EXPECT_EQ(calls().size(), calls_before) << "no probe for the same (normalised) custom path";
    // Another custom path probes again and replaces the entry, flag included.
    auto other = testutil::run(vod_audio_proxy::vod_audio_remux_available(*state_, bad));
    EXPECT_EQ(boost::json::serialize(*other), R"({"available":true,"customPathIgnored":true})");
    calls_before = calls().size();
    auto cached = testutil::run(vod_audio_proxy::vod_audio_remux_available(*state_, " " + bad + " "));
    EXPECT_EQ(boost::json::serialize(*cached), R"({"available":true,"customPathIgnored":true})");
    EXPECT_EQ(calls().size(), calls_before);
}

TEST_F(Converters, DefaultCandidatesComeFromPath) {
    // PATH: a directory with a converter (twice), one whose "ffmpeg" is a directory, one without.
    auto with = dir_ / "with";
    auto dirty = dir_ / "dir";
    auto empty = dir_ / "empty";
    fs::create_directories(with);
    fs::create_directories(dirty / "ffmpeg");
    fs::create_directories(empty);
    make("with/ffmpeg", kDemuxers, kDecoders);
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", (with.string() + ":" + dirty.string() + ":" + with.string() + ":" + empty.string()).c_str(), 1);
    auto candidates = core::converter::remux_candidates();
    state_->candidates = nullptr;
    auto r = probe(std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);

    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates.back(), "ffmpeg");
    std::vector<std::string> from_path(candidates.begin() + (candidates.size() == 3 ? 1 : 0), candidates.end() - 1);
    EXPECT_EQ(from_path, std::vector<std::string>{(with / "ffmpeg").string()});
    ASSERT_TRUE(r.path);
    EXPECT_EQ(*r.path, (with / "ffmpeg").string());
    EXPECT_EQ(calls().size(), 2u) << "probed once, both listings";
}

}  // namespace
