/*
 * Drives launch_external_player with small shell scripts in place of players and checks its three
 * modes: detect reads a version line, exists checks the path, and launch starts a process. For mpv
 * and vlc a launch is also watched, and its end arrives as an event collected by Events. The
 * fixture gives each test fresh state with short limits, and at the end checks that no child
 * process is left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "external_player/commands.hpp"
#include "external_player/state.hpp"
#include "external_player/support.hpp"

using namespace ep_test;
using external_player::LaunchRequest;
namespace json = boost::json;

namespace {

class Players : public ::testing::Test {
protected:
    void SetUp() override {
        state = external_player::make_state();
        // The TIMEOUT case below expects this 400ms in its message.
        state->timings.detect_limit = std::chrono::milliseconds(400);
        state->timings.watch_interval = std::chrono::milliseconds(100);
    }
    void TearDown() override {
        for (pid_t p : started) ::kill(p, SIGKILL);
        expect_no_children();
    }
    core::CmdResult command(std::string path, std::vector<std::string> args, std::string mode,
                            external_player::ReuseConfig reuse = {}) {
        return run(external_player::launch_external_player(*state, LaunchRequest{path, args, mode, reuse}));
    }
    std::shared_ptr<external_player::ExternalPlayerState> state;
    TempDir dir;
    std::vector<pid_t> started;
};

}  // namespace

// Standard output is preferred and standard error is used when the former is blank; the line is
// trimmed, including a carriage return, and the exit status does not matter. --version is added
// when no arguments are given and not repeated when already there. The byte \377 is not valid
// UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
TEST_F(Players, DetectTakesTheFirstLineOfWhateverSpeaks) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> args;
        std::string version;
    } cases[] = {
        {"stdout", R"sh(echo "fakeplayer 1.2.3 ($*)"; echo second)sh", {}, "fakeplayer 1.2.3 (--version)"},
        {"version given once", R"sh(echo "got: $*")sh", {"--version", "-v"}, "got: --version -v"},
        {"stderr when stdout is blank", "printf '  \\n\\t\\n'; echo '  err first  ' >&2; echo 'err second' >&2", {}, "err first"},
        {"nothing", "exit 0", {}, ""},
        {"failing status still answers", "echo 'bad 0.1\r'; exit 3", {}, "bad 0.1"},
        {"invalid UTF-8 replaced", "printf 'v\\377 1\\n'", {}, "v\xEF\xBF\xBD 1"},
    };
    for (const auto& c : cases) {
        auto r = command(dir.script("p.sh", c.body), c.args, "detect");
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(json::serialize(*r), json::serialize(json::value{{"version", c.version}})) << c.name;
    }
}

TEST_F(Players, DetectFailuresAreClassified) {
    // exec turns the shell into sleep, so the process that runs into the limit is the started one
    // and not a child of it.
    auto hang = dir.script("hang.sh", "exec sleep 30");
    std::string noexec = (dir.path / "plain.txt").string();
    // The stream creates the file without execute permission, which gives PERMISSION where a
    // missing file gives NOT_FOUND.
    std::ofstream(noexec) << "text";
    struct Case {
        std::string path, mode, prefix;
    } cases[] = {
        {hang.string(), "detect", "TIMEOUT:" + hang.string() + " did not exit within 400ms"},
        {(dir.path / "missing").string(), "detect", "NOT_FOUND:"},
        {"no-such-player-on-path", "detect", "NOT_FOUND:"},
        {noexec, "detect", "PERMISSION:"},
        {dir.path.string(), "detect", "PERMISSION:"},
        {"", "detect", "NOT_FOUND:player path is empty"},
        {"", "exists", "NOT_FOUND:player path is empty"},
        {"", "launch", "NOT_FOUND:player path is empty"},
        {"/bin/sh\n", "detect", "OTHER:path contains newline"},
        {(dir.path / "missing").string(), "exists", "NOT_FOUND:no file at " + (dir.path / "missing").string()},
        {(dir.path / "missing").string(), "launch", "NOT_FOUND:no file at " + (dir.path / "missing").string()},
        {"/bin/sh", "Launch", "OTHER:unknown mode 'Launch'"},
    };
    // Only the start of the message is compared, so the cases ending in a colon fix the class and
    // leave the wording free.
    for (const auto& c : cases) {
        auto r = command(c.path, {}, c.mode);
        ASSERT_FALSE(r) << c.path << " " << c.mode;
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    }
    // Arguments are checked one by one under the label "arg"; "ok" passes and the second one stops
    // the call.
    auto r = command("/bin/sh", {"ok", std::string("a\0b", 3)}, "detect");
    EXPECT_EQ(r.error(), "OTHER:arg contains NUL byte");
    // The same folder that detect refuses with PERMISSION passes here: exists accepts a path that
    // is there, without asking whether it can be run.
    r = command(dir.path.string(), {}, "exists");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::serialize(*r), R"j({"version":"(path verified)"})j");
}

TEST_F(Players, PlainLaunchIsWatchedUntilItEndsAndReaped) {
    Events events;
    auto player = dir.script("player.sh", "exec sleep 0.3");
    auto r = command(player, {"a"}, "launch", {"mpv", true, ""});  // empty url: a plain launch
    ASSERT_TRUE(r) << r.error();
    auto pid = static_cast<pid_t>(r->at("pid").to_number<std::int64_t>());
    EXPECT_EQ(r->at("reused"), false);
    // The empty address also keeps the player out of the reuse slot, although reuse was asked for.
    EXPECT_FALSE(state->get("mpv"));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.seen()[0], std::make_pair(std::string("qz:external-player-exited"), std::string(R"({"kind":"mpv"})")));
    EXPECT_FALSE(process_exists(pid)) << "the ended player is reaped, not a zombie";

    // Kinds other than mpv and vlc are not watched.
    r = command(player, {}, "launch", {"other", true, "u"});
    ASSERT_TRUE(r);
    // 700ms covers the script's 300ms and about four watch rounds of 100ms, so an event for this
    // player would have arrived by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(events.seen().size(), 1u);
}

TEST_F(Players, BareNameRunsTheVerifiedFileNotASearchPathProgram) {
    auto cwd = fs::current_path();
    // This script shares its name with the system's sleep. If the launch searched PATH, the real
    // sleep would run for 5 seconds and ran.txt would never appear.
    dir.script("sleep", "echo local > ran.txt");
    fs::current_path(dir.path);
    auto r = command("sleep", {"5"}, "launch");
    // The working folder belongs to the whole process, so it is put back before an assertion can
    // leave the test.
    fs::current_path(cwd);
    ASSERT_TRUE(r) << r.error();
    // With no child left the script has finished, so its file must exist by the next check.
    expect_no_children();
    EXPECT_TRUE(fs::exists(dir.path / "ran.txt"));
}

// Both launches are of kind vlc. The first ends after 0.2s and the second after 0.8s, so two
// independent watches would give two events; the extra 300ms leaves room for a late one.
TEST_F(Players, NewerWatchReplacesTheOlderSilently) {
    Events events;
    auto quick = dir.script("quick.sh", "exec sleep 0.2");
    auto slow = dir.script("slow.sh", "exec sleep 0.8");
    ASSERT_TRUE(command(quick, {}, "launch", {"vlc", false, ""}));
    auto second = command(slow, {}, "launch", {"vlc", false, ""});
    ASSERT_TRUE(second);
    ASSERT_TRUE(events.wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.seen().size(), 1u) << "the first player's end is not reported";
}
