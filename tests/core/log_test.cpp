#include "core/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plim-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override {
        core::log::shutdown();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST(LogLine, StampTargetLevelMessage) {
    using namespace std::chrono;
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
    for (int i = 0; i < 40; ++i) core::log::info("plim_tv::test", "[test] {} {}", i, payload);

    std::set<std::string> rotated;
    std::string all;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_LE(fs::file_size(e.path()), limit) << e.path();
        auto name = e.path().filename().string();
        if (name.starts_with("app-2026-12-14_")) rotated.insert(name);
        if (name.starts_with("app-2026-12-14")) all += slurp(e.path());
    }
    EXPECT_GE(rotated.size(), 5u);  // 40 records of ~100 bytes at 400 bytes a file
    for (const auto& name : rotated) EXPECT_TRUE(name.ends_with(".log")) << name;
    // Nothing was lost: every record is in the dated file or one of its rotations.
    for (int i = 0; i < 40; ++i) EXPECT_NE(all.find("[test] " + std::to_string(i) + " x"), std::string::npos) << i;
}

}  // namespace
