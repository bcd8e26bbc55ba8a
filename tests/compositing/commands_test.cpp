/*
 * Exercises the two commands that store and report the compositing setting, with the configuration
 * directory redirected to a temporary tree. The report joins two sources: the setting is read from
 * the file on each call, while the other fields come from the recorded launch outcome. The
 * redirection works through environment variables, which belong to the whole process, so these
 * tests must not run at the same time in one process.
 */
#include "compositing/commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "compositing/decision.hpp"

namespace fs = std::filesystem;

namespace {

// Points the configuration directory at a private tree for one test.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "compositing-cmd-XXXXXX").string();
        // mkdtemp writes the final name into the buffer it is given, so it needs a modifiable
        // string.
        root = ::mkdtemp(t.data());
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        // Only named here, not created: the first successful write has to make the directory.
        dir = root / "tv.plim.desktop";
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root);
    }
    fs::path root, dir;
};

}  // namespace

TEST_F(ConfigHome, SetValidatesWritesAndStateReadsAfresh) {
    auto before = compositing::compositing_state();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->as_object().at("setting"), "auto");

    // Values must match exactly, without trimming or case folding, and a refused one must not even
    // create the file.
    for (std::string bad : {"turbo", "Fast", "FAST", "", "fast "}) {
        auto r = compositing::compositing_set(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "OTHER:invalid compositing setting '" + bad + "'");
    }
    EXPECT_FALSE(fs::exists(dir / "compositing.json"));

    for (std::string good : {"fast-trial", "safe", "fast", "auto"}) {
        auto r = compositing::compositing_set(good);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(compositing::compositing_state()->as_object().at("setting"), good.c_str());
    }
}

TEST_F(ConfigHome, StateReportsTheLaunchOutcomeWithSortedKeys) {
    // The first outcome stays for the rest of the process, so the second call must not show in the
    // report. The comparison of the full text also pins key order and spacing.
    compositing::set_startup_state({"fast", compositing::Detection::raspberry_pi, false, true});
    compositing::set_startup_state({"safe", compositing::Detection::none, true, false});  // ignored
    ASSERT_TRUE(compositing::compositing_set("fast"));
    auto r = compositing::compositing_state();
    ASSERT_TRUE(r);
    EXPECT_EQ(boost::json::serialize(*r),
              R"({"active":"fast","detection":"raspberry-pi","envOverride":false,"platformSupported":true,"setting":"fast","trialActive":true})");
}

TEST_F(ConfigHome, DamagedFileReadsAsAutoAndWriteFailuresAreReported) {
    fs::create_directories(dir);
    std::ofstream(dir / "compositing.json") << "{\"setting\":";
    EXPECT_EQ(compositing::compositing_state()->as_object().at("setting"), "auto");

    fs::remove_all(root);
    // A regular file in place of the root makes directory creation fail even for a privileged
    // user, whom permissions would not stop.
    std::ofstream(root) << "not a directory";
    auto r = compositing::compositing_set("safe");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("OTHER:")) << r.error();
    EXPECT_EQ(compositing::compositing_state()->as_object().at("setting"), "auto");
    fs::remove(root);
    fs::create_directories(root);
}

TEST(CompositingNoHome, UnresolvableDirectoryIsAnError) {
    const char* home = std::getenv("HOME");
    std::string saved = home ? home : "";
    ::unsetenv("HOME");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    auto r = compositing::compositing_set("fast");
    auto s = compositing::compositing_state();
    // The environment is restored before the assertions, because a failing ASSERT returns at once
    // and would leave later tests without HOME.
    if (home) ::setenv("HOME", saved.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("OTHER:")) << r.error();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->as_object().at("setting"), "auto");
}
