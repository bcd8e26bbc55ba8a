/*
 * Tests how a usable ffmpeg is found, by running small shell scripts in its place. The fixture
 * gives each test its own directory and a state whose candidate list is empty, so a converter
 * installed on the machine cannot affect the outcome. A test writes its scripts with `fake`, asks
 * through `available`, and compares the JSON answer, at times with the time taken or the number of
 * script runs. After each of these tests the fixture checks that no child process remains. The
 * tests at the end need no fixture: they check the parsing of ffmpeg's listings and the check on
 * arguments.
 */
#include "audio_proxy/discovery.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>

#include <filesystem>
#include <fstream>

#include "audio_proxy/commands.hpp"
#include "core/converter.hpp"
#include "core/test_util.hpp"
#include "external_player/validate_arg.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fake converters written as small scripts in a private directory.
class Discovery : public ::testing::Test {
protected:
    // Process id and test name together keep the directories of tests running side by side apart.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plim-fakes-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        state_ = audio_proxy::make_state();
        state_->candidates = [] { return std::vector<audio_proxy::Candidate>{}; };
    }
    void TearDown() override {
        // Comes before the directory is removed. Being an EXPECT, it does not prevent the removal
        // when it fails.
        EXPECT_TRUE(testutil::no_children_within()) << "a probe was left running";
        fs::remove_all(dir_);
    }
    std::string fake(const std::string& name, const std::string& body) {
        auto p = dir_ / name;
        // The stream is a temporary, closed at the end of this statement. That matters because
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    // Runs the check to its end and returns its JSON object. Without `force` the answer may come
    // from the state's cache, so tests that expect a new probe pass true.
    boost::json::object available(std::optional<std::string> custom, bool force = false) {
        auto r = testutil::run(audio_proxy::audio_transcode_available(*state_, std::move(custom), force));
        return r->as_object();
    }
    // Counts lines, as a counting script appends one per run. A file that does not exist counts as
    // 0.
    int runs(const std::string& counter) {
        std::ifstream in(counter);
        int n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    }
    fs::path dir_;
    std::shared_ptr<audio_proxy::AudioProxyState> state_;
};

TEST_F(Discovery, CustomConverterOutcomes) {
    // Prints a proper version line but exits with 1, and is still expected to be available: the
    // output decides, not the exit status.
    auto exit1 = fake("exit1", "echo 'ffmpeg version 9.9-fake Copyright'\nexit 1");
    // The blank first line is what counts; the version on the second line must not rescue it.
    auto empty = fake("empty", "echo '   '\necho 'ffmpeg version later'");
    auto silent = fake("silent", "exit 0");
    auto other = fake("other", "echo 'Usage: backup-tool [options]'");
    struct Case {
        std::optional<std::string> custom;
        bool available;
        std::optional<std::string> error_prefix;  // customError starts with this
        std::string version;
    };
    // White space around a path is trimmed, and a path of nothing else equals no path, hence no
    // error. A directory is a permission error, not a missing file. "bin/ffmpeg" is refused as
    // relative because it has a slash; a bare name is another case, tested below. The NUL row
    // passes its length, 12, since the string would otherwise end at the NUL.
    const Case cases[] = {
        {exit1, true, std::nullopt, "ffmpeg version 9.9-fake Copyright"},
        {"  " + exit1 + "\t", true, std::nullopt, "ffmpeg version 9.9-fake Copyright"},
        {empty, false, "OTHER:ffmpeg -version produced no output", ""},
        {silent, false, "OTHER:ffmpeg -version produced no output", ""},
        {other, false, "OTHER:not ffmpeg: -version answered \"Usage: backup-tool [options]\"", ""},
        {(dir_ / "missing").string(), false, "NOT_FOUND:", ""},
        {dir_.string(), false, "PERMISSION:", ""},
        {"bin/ffmpeg", false, "OTHER:ffmpeg path must be absolute", ""},
        {exit1 + "\nx", false, "OTHER:ffmpeg path contains newline", ""},
        {std::string("/bin/ff\0mpeg", 12), false, "OTHER:ffmpeg path contains NUL byte", ""},
        {" \t ", false, std::nullopt, ""},
        {std::nullopt, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Forced, so that each row is probed afresh; the first two rows come to the same path once
        // trimmed.
        auto o = available(c.custom, true);
        const std::string label = c.custom ? *c.custom : "(none)";
        EXPECT_EQ(o.at("available").as_bool(), c.available) << label;
        if (c.error_prefix) {
            // An ASSERT, because reading a null as a string on the next line would throw. There,
            // `rfind` with position 0 matches only at the start, which makes it a prefix test.
            ASSERT_TRUE(o.at("customError").is_string()) << label;
            EXPECT_EQ(std::string(o.at("customError").as_string()).rfind(*c.error_prefix, 0), 0u)
                << label << ": " << o.at("customError").as_string();
        } else {
            EXPECT_TRUE(o.at("customError").is_null()) << label;
        }
        if (c.available) {
            EXPECT_EQ(o.at("version").as_string(), c.version);
            EXPECT_EQ(o.at("source").as_string(), "custom");
            EXPECT_EQ(o.at("path").as_string(), exit1) << "reported without the white space";
        } else {
            EXPECT_TRUE(o.at("path").is_null());
            EXPECT_TRUE(o.at("source").is_null());
        }
    }
    // Keys in the order the page reads them.
    auto o = available(exit1);
    std::vector<std::string> keys;
    for (auto& kv : o) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "customError", "path", "source", "version"}));
}

TEST_F(Discovery, ASleeperTimesOutAfterTheLimitAndIsReaped) {
    state_->timings.probe_limit = 2s;
    // `exec` puts sleep in the shell's place, so the process to be stopped is the sleeper itself
    // and not a child of the shell.
    auto sleeper = fake("sleeper", "exec sleep 30");
    auto t0 = std::chrono::steady_clock::now();
    auto o = available(sleeper, true);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(o.at("available").as_bool());
    EXPECT_EQ(o.at("customError").as_string(), "TIMEOUT:" + sleeper + " did not exit within 2000ms");
    // The lower bound shows that the probe did wait, with 100 ms of tolerance; the upper one shows
    // that it gave up long before the 30 s of the sleep.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4000ms);
}

// The probe reads the converter's outputs while it waits and keeps to its deadline whatever the
// converter does with them.
TEST_F(Discovery, AProbeDrainsItsPipesAndKeepsItsDeadline) {
    struct Case {
        std::string body;
        std::optional<std::string> error;  // none: available
    };
    // The first script writes 1,000,000 bytes to each output, far beyond the usual 64 KiB of a
    // Linux pipe, so it would block for ever if nobody read. In the second, the background sleep
    // inherits standard output, so the end of that output does not come when the script exits.
    const Case cases[] = {
        // More than a pipe holds before the exit: read while it runs, so it can exit.
        {"echo 'ffmpeg version chatty'\nhead -c 1000000 /dev/zero\nhead -c 1000000 /dev/zero >&2", std::nullopt},
        // Exits at once but leaves a child that keeps its standard output open.
        {"echo 'ffmpeg version 1'\nsleep 30 &\necho $! > '" + (dir_ / "left.pid").string() + "'", "TIMEOUT:"},
    };
    // A limit of its own, well under the sleeping child's 30 s and roomy for a busy machine.
    state_->timings.probe_limit = 5s;
    for (const auto& c : cases) {
        // Both cases write the same file, so the check has to be forced to see the second script.
        auto path = fake("converter", c.body);
        auto t0 = std::chrono::steady_clock::now();
        auto o = available(path, true);
        auto took = std::chrono::steady_clock::now() - t0;
        // The limit of 5 s plus 3 s of slack, for the case that times out.
        EXPECT_LT(took, 8000ms) << c.body;
        EXPECT_EQ(o.at("available").as_bool(), !c.error) << c.body;
        if (c.error) {
            EXPECT_EQ(std::string(o.at("customError").as_string()).rfind(*c.error, 0), 0u) << o.at("customError");
        }
    }
    // The process the converter left behind is not the probe's to end; the test ends it.
    std::ifstream pid_file(dir_ / "left.pid");
    int left = 0;
    // Only a positive number may reach `kill`: 0 would signal the test's own process group. If the
    // file can't be read, `left` does not become positive and nothing is signalled.
    if (pid_file >> left && left > 0) ::kill(left, SIGKILL);
}

TEST_F(Discovery, CandidatesAfterACustomPathThatFailsAndTheCache) {
    auto counter = (dir_ / "count").string();
    // Each run leaves a line in the counter file, which lets the test tell a cached answer from a
    // new probe.
    auto good = fake("good", "echo run >> '" + counter + "'\necho 'ffmpeg version good'");
    // The script's path is captured by value, since the function is stored in the fixture's state
    // and outlives this test body.
    state_->candidates = [good] { return std::vector<audio_proxy::Candidate>{{good, audio_proxy::FfmpegSource::bundled}}; };
    auto missing = (dir_ / "missing").string();

    // The custom path fails and the candidate takes over: the answer is available, yet it still
    // carries the custom path's error.
    auto first = available(missing);
    EXPECT_TRUE(first.at("available").as_bool());
    EXPECT_EQ(first.at("source").as_string(), "bundled");
    EXPECT_EQ(std::string(first.at("customError").as_string()).rfind("NOT_FOUND:", 0), 0u);
    EXPECT_EQ(runs(counter), 1);

    // The same custom path again: from the cache, with the same customError, nothing started.
    auto again = available("  " + missing + " ");
    EXPECT_EQ(again, first);
    EXPECT_EQ(runs(counter), 1);

    // A forced check that finds nothing leaves the earlier resolution cached.
    state_->candidates = [] { return std::vector<audio_proxy::Candidate>{}; };
    auto forced = available(missing, true);
    EXPECT_FALSE(forced.at("available").as_bool());
    auto after = available(missing);
    EXPECT_TRUE(after.at("available").as_bool());
    EXPECT_EQ(after.at("path").as_string(), good);
    // Still a single run over the whole test, so the last answer did not start the script again.
    EXPECT_EQ(runs(counter), 1);
}

TEST_F(Discovery, BareNameRunsThroughThePathAsCustom) {
    fake("ffmpeg", "echo 'ffmpeg version on-path'");
    const char* old = std::getenv("PATH");
    // Copied before PATH is changed, because the pointer from `getenv` may not stay valid after
    // `setenv`.
    std::string saved = old ? old : "";
    ::setenv("PATH", (dir_.string() + ":" + saved).c_str(), 1);
    auto o = available("ffmpeg", true);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(o.at("available").as_bool());
    // The name is reported as it was given, not as the full path it was found under.
    EXPECT_EQ(o.at("path").as_string(), "ffmpeg");
    EXPECT_EQ(o.at("source").as_string(), "custom");
    EXPECT_EQ(o.at("version").as_string(), "ffmpeg version on-path");
}

TEST_F(Discovery, RemuxPathCandidatesKeepRegularFilesOnce) {
    auto a = dir_ / "a";
    auto b = dir_ / "b";
    auto c = dir_ / "c";
    fs::create_directories(a);
    fs::create_directories(b / "ffmpeg");  // a directory named ffmpeg contributes nothing
    fs::create_directories(c);               // no ffmpeg at all
    // An ordinary file without execute permission; being a regular file is enough for this list.
    std::ofstream(a / "ffmpeg") << "x";
    auto env = a.string() + ":" + b.string() + ":" + c.string() + ":" + a.string();
    auto got = core::converter::path_candidates(env);
    // Directory `a` is named twice in the path and appears twice here: this function keeps
    // duplicates.
    EXPECT_EQ(got, (std::vector<std::string>{(a / "ffmpeg").string(), (a / "ffmpeg").string()}));
    EXPECT_TRUE(core::converter::path_candidates(std::nullopt).empty());

    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", env.c_str(), 1);
    auto all = core::converter::remux_candidates();
    ::setenv("PATH", saved.c_str(), 1);
    // Here the duplicate is gone, so `remux_candidates` is what removes it. The bare name closes
    // the list, after the paths that were found.
    EXPECT_EQ(std::count(all.begin(), all.end(), (a / "ffmpeg").string()), 1);
    EXPECT_EQ(all.back(), "ffmpeg");
}

TEST(RemuxListings, CapabilityTests) {
    using core::converter::decoders_support_video_timestamp_inference;
    using core::converter::demuxers_support_matroska_and_mov;
    EXPECT_TRUE(demuxers_support_matroska_and_mov(" D  matroska,webm  Matroska\n D  mov,mp4,m4a  QuickTime"));
    // Upper case is accepted, and so is "mov" within "remove": the names are searched for as plain
    // substrings.
    EXPECT_TRUE(demuxers_support_matroska_and_mov("D MATROSKA\nD something_remove_x"));  // "mov" inside a word
    // `webm` does not stand in for `matroska`; both names are needed.
    EXPECT_FALSE(demuxers_support_matroska_and_mov("D mov,mp4\nD webm"));
    // Unlike the demuxer check, this one wants `h264` and `hevc` as whole names in the column
    // after the flags. Case and a carriage return do not matter. `h264_v4l2m2m` does not count as
    // `h264`, names in a description do not count, and neither do lines without the flags column.
    const std::pair<const char*, bool> decoders[] = {
        {" V....D h264   H.264\r\n V....D hevc   HEVC", true},
        {" V....D H264   H.264\n V....D HEVC   HEVC", true},
        {" V....D h264_v4l2m2m  H.264\n V....D hevc  HEVC", false},
        {" V....D h264   H.264", false},
        {" V....D other  mentions h264 and hevc", false},
        {"h264\nhevc", false},
    };
    for (auto [listing, ok] : decoders) EXPECT_EQ(decoders_support_video_timestamp_inference(listing), ok) << listing;
}

TEST(ValidateArg, RefusesNulAndLineBreaks) {
    using external_player::validate_arg;
    // No value means that the argument is accepted, the empty string included; spaces and quotes
    // pass too.
    EXPECT_EQ(validate_arg("", "ffmpeg path"), std::nullopt);
    EXPECT_EQ(validate_arg("/usr/bin/ffmpeg --x 'y'", "ffmpeg path"), std::nullopt);
    EXPECT_EQ(validate_arg("a\nb", "ffmpeg path"), "OTHER:ffmpeg path contains newline");
    EXPECT_EQ(validate_arg("a\rb", "label"), "OTHER:label contains newline");
    // The length of 4 keeps the bytes after the NUL. The string holds both a NUL and a line break,
    // and the NUL is the one reported.
    EXPECT_EQ(validate_arg(std::string("a\0\nb", 4), "x"), "OTHER:x contains NUL byte");
}

}  // namespace
