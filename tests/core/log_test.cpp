/*
 * Checks how log records are formatted, made harmless and written to files. The tests on files
 * share a fixture that gives each one its own temporary folder; they start the process-wide logger
 * on it with init(), log a few records and read the files back. The remaining tests call the
 * formatting and redaction functions directly and touch no log file.
 */
#include "core/log.hpp"

#include "core/redact.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so a missing log shows up as text that was
// not found.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart. A folder left by an earlier process
        // with the same id is removed before use.
        dir = fs::temp_directory_path() / ("plim-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override {
        // Comes before the removal, so the logger has let go of its files and the next test can
        // call init() afresh.
        core::log::shutdown();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST(LogLine, StampTargetLevelMessage) {
    using namespace std::chrono;
    // The stamp is in UTC: the time point is built from UTC fields and the same digits are
    // expected back.
    auto t = sys_days{year{2026} / 12 / 14} + hours{20} + minutes{40} + seconds{43};
    EXPECT_EQ(core::log::format_line(t, core::log::Level::warn, "plim_tv::vault", "[vault] disk full"),
              "[2026-12-14][20:40:43][plim_tv::vault][WARN] [vault] disk full");
}

TEST_F(LogFiles, InfoAndAboveReachBothFilesDebugReachesNone) {
    core::log::init({dir, "Plim TV", "app-2026-12-14", 50'000'000, false});
    core::log::debug("plim_tv::test", "[test] hidden");
    core::log::info("plim_tv::test", "[test] shown {}", 1);
    core::log::error("plim_tv::test", "[test] shown {}", 2);
    for (auto name : {"Plim TV.log", "app-2026-12-14.log"}) {
        auto text = slurp(dir / name);
        EXPECT_EQ(text.find("hidden"), std::string::npos) << name;
        EXPECT_NE(text.find("[INFO] [test] shown 1"), std::string::npos) << name;
        EXPECT_NE(text.find("[ERROR] [test] shown 2"), std::string::npos) << name;
    }
}

TEST_F(LogFiles, AFullFileIsRenamedAndKeptAndNoFilePassesTheLimit) {
    constexpr std::uint64_t limit = 400;
    core::log::init({dir, "Plim TV", "app-2026-12-14", limit, false});
    const std::string payload(60, 'x');
    // A record takes about 114 bytes with its stamp and line end, so three fit into 400 bytes and
    // a fourth would pass the limit. 40 records therefore need more than ten files.
    for (int i = 0; i < 40; ++i) core::log::info("plim_tv::test", "[test] {} {}", i, payload);

    std::set<std::string> rotated;
    std::string all;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_LE(fs::file_size(e.path()), limit) << e.path();
        auto name = e.path().filename().string();
        if (name.starts_with("app-2026-12-14_")) rotated.insert(name);
        // This shorter prefix also matches the rotated names, so the text covers the current dated
        // file and its rotations but not "Plim TV.log".
        if (name.starts_with("app-2026-12-14")) all += slurp(e.path());
    }
    EXPECT_GE(rotated.size(), 5u);  // 40 records of ~100 bytes at 400 bytes a file
    for (const auto& name : rotated) EXPECT_TRUE(name.ends_with(".log")) << name;
    // Nothing was lost: every record is in the dated file or one of its rotations.
    for (int i = 0; i < 40; ++i) EXPECT_NE(all.find("[test] " + std::to_string(i) + " x"), std::string::npos) << i;
}

TEST(Redact, TheSameTableAsThePagesRedactor) {
    auto cases = boost::json::parse(slurp(PLIM_REDACT_CASES)).as_array();
    // With a nearly empty table the loop would pass while checking next to nothing.
    ASSERT_GT(cases.size(), 10u);
    for (const auto& c : cases) {
        const auto& o = c.as_object();
        EXPECT_EQ(core::redact_secrets(o.at("input").as_string()), std::string(o.at("expected").as_string()))
            << o.at("what").as_string();
    }
    // Linear, also on a line far longer than any real one.
    const std::string huge = "token=" + std::string(10 << 20, 'a') + " //" + std::string(1 << 20, '/');
    EXPECT_EQ(core::redact_secrets(huge).substr(0, 10), "token=*** ");
}

TEST(LogLine, AMessageIsOneRedactedLineOfBoundedSize) {
    // Control characters become visible escapes, so a message can neither begin a second line that
    // looks like a record of its own nor send colour codes to a terminal.
    EXPECT_EQ(core::log::safe_message("[qz:x] boom\r\nINFO forged line\x1b[31m"),
              "[qz:x] boom\\r\\nINFO forged line\\x1b[31m");
    EXPECT_EQ(core::log::safe_message("[window] loading http://u:p@h/live/u/p/1.ts?token=t"),
              "[window] loading http://***@h/live/<redacted>/<redacted>/1.ts?token=***");
    auto big = core::log::safe_message(std::string(1 << 20, 'x'));
    EXPECT_LE(big.size(), core::log::max_message_bytes + 3);
}

TEST_F(LogFiles, FilesAndTheirFolderAreTheUsersAlone) {
    fs::create_directories(dir);
    { std::ofstream(dir / "Plim TV.log") << "older\n"; }
    // Folder and one log file exist beforehand with wide permissions, so init() has to tighten
    // what it finds, besides creating the dated file narrowly.
    fs::permissions(dir / "Plim TV.log", fs::perms(0644));
    fs::permissions(dir, fs::perms(0755));
    core::log::init({dir, "Plim TV", "app-2026-12-14", 50'000'000, false});
    core::log::info("plim_tv::test", "[test] x");
    for (auto p : {dir, dir / "Plim TV.log", dir / "app-2026-12-14.log"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask 077 covers all rights of group and others; the owner's bits are left open.
        EXPECT_EQ(st.st_mode & 077, 0u) << p;
    }
}

}  // namespace
