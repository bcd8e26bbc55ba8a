/*
 * Starts real programs through core::Child and checks how they start, exchange bytes, end and get
 * cleaned up. A typical test spawns a child, drains its output with a coroutine that testutil::run
 * drives to its end, and then waits for the exit status. Tests on the fixture finish with a check
 * that no child is left. The environment filter is tested apart from it, on plain lists, since
 * that starts no process.
 */
#include "core/child.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/command.hpp"
#include "core/test_util.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::any_io_executor ex() { return core::Runtime::get().executor(); }

core::SpawnSpec sh(std::string script, core::Stdio out = core::Stdio::pipe) {
    core::SpawnSpec s;
    s.program = "/bin/sh";
    s.args = {"-c", std::move(script)};
    s.out = out;
    return s;
}

// Collects output until the first error. End of file arrives as an error too, so the caller gets
// whatever was read and cannot tell a normal end from a failure. The pipe is taken by value so
// that it lives in the coroutine's own frame.
asio::awaitable<std::string> read_all(core::Child::Pipe p) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto [ec, n] = co_await p.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        out.append(buf, n);
        if (ec) co_return out;
    }
}

class ChildTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(testutil::no_children_within()) << "a child was left behind"; }
};

TEST_F(ChildTest, StartFailuresMapToTheCommandCodes) {
    auto dir = std::filesystem::temp_directory_path();
    auto plain = dir / ("plim-not-exec-" + std::to_string(::getpid()));
    std::ofstream(plain) << "data";
    // The last two paths exist but cannot be executed, one being a directory and the other a file
    // created without execute permission, so they must give a different code from the missing
    // programs.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/ffmpeg", "NOT_FOUND:"},
        {"plim-no-such-program-anywhere", "NOT_FOUND:"},
        {dir.string(), "PERMISSION:"},
        {plain.string(), "PERMISSION:"},
    };
    for (auto& [program, prefix] : cases) {
        core::SpawnSpec s;
        s.program = program;
        auto c = core::Child::spawn(s, ex());
        ASSERT_FALSE(c) << program;
        EXPECT_EQ(core::os_error(c.error()).rfind(prefix, 0), 0u) << program << ": " << core::os_error(c.error());
    }
    std::filesystem::remove(plain);
}

TEST_F(ChildTest, ExitStatusTexts) {
    // In a shell $$ is its own pid, so the last two scripts end the shell itself by a signal.
    const std::pair<std::string, std::string> cases[] = {
        {"exit 0", "exit status: 0"},
        {"exit 3", "exit status: 3"},
        {"kill -KILL $$", "signal: 9 (SIGKILL)"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
    };
    for (auto& [script, want] : cases) {
        auto c = core::Child::spawn(sh(script, core::Stdio::null), ex());
        ASSERT_TRUE(c);
        auto st = testutil::run(c->wait());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->to_string(), want) << script;
        EXPECT_EQ(st->success(), script == "exit 0");
    }
}

TEST_F(ChildTest, PipesCarryBytesBothWaysAndArgumentsAreNotInterpreted) {
    core::SpawnSpec s;
    s.program = "cat";  // found through PATH
    s.in = core::Stdio::pipe;
    s.out = core::Stdio::pipe;
    auto c = core::Child::spawn(s, ex());
    ASSERT_TRUE(c);
    auto in = c->take_stdin();
    auto out = c->take_stdout();
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(c->take_stdin());
    // The coroutine uses captures held in this temporary closure, which stays alive because run
    // returns within the same full expression.
    std::string got = testutil::run([&]() -> asio::awaitable<std::string> {
        co_await asio::async_write(*in, asio::buffer(std::string("hello; $(rm -rf /)\n")), asio::use_awaitable);
        // cat ends only at end of input; with this side left open, read_all would wait forever.
        in->close();
        co_return co_await read_all(std::move(*out));
    }());
    EXPECT_EQ(got, "hello; $(rm -rf /)\n");
    auto st = testutil::run(c->wait());
    EXPECT_TRUE(st && st->success());

    // An argument with shell syntax reaches the program unchanged.
    core::SpawnSpec e;
    e.program = "/bin/echo";
    e.args = {"a b", "$HOME", "`x`"};
    e.out = core::Stdio::pipe;
    auto c2 = core::Child::spawn(e, ex());
    ASSERT_TRUE(c2);
    EXPECT_EQ(testutil::run(read_all(std::move(*c2->take_stdout()))), "a b $HOME `x`\n");
    (void)testutil::run(c2->wait());
}

TEST_F(ChildTest, ChildInheritsOnlyItsThreeStreams) {
    // An extra descriptor without CLOEXEC in the parent must not reach the child either.
    int leak = ::open("/dev/null", O_RDONLY);
    // Below 3 the descriptor would take the place of a standard stream and the count would prove
    // nothing.
    ASSERT_GE(leak, 3);
    auto c = core::Child::spawn(sh("ls /proc/self/fd"), ex());
    ASSERT_TRUE(c);
    std::string listing = testutil::run(read_all(std::move(*c->take_stdout())));
    (void)testutil::run(c->wait());
    ::close(leak);
    // 0, 1, 2 and the directory ls reads.
    std::istringstream is(listing);
    int count = 0;
    for (std::string line; std::getline(is, line);) ++count;
    EXPECT_EQ(count, 4) << listing;
}

TEST_F(ChildTest, ChildStartsWithDefaultSignalsAndNoneBlocked) {
    // This process ignores SIGPIPE; this thread blocks SIGUSR1 while it starts the child.
    core::ignore_sigpipe();
    sigset_t usr1, old;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
    core::SpawnSpec spec;
    spec.program = "cat";
    spec.args = {"/proc/self/status"};
    spec.out = core::Stdio::pipe;
    auto c = core::Child::spawn(spec, ex());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(c);
    std::string status = testutil::run(read_all(std::move(*c->take_stdout())));
    (void)testutil::run(c->wait());
    // Reads the 16 hex digits after the field's name, colon and tab. A missing field gives all
    // ones, so the checks fail instead of passing by accident.
    auto mask = [&](std::string_view field) {
        auto at = status.find(std::string(field) + ":\t");
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    };
    // Signal n is bit n-1. An ignored SIGPIPE, signal 13, would show as 0x1000 in SigIgn; the mask
    // used below keeps bits 0 to 30, which are signals 1 to 31.
    EXPECT_EQ(mask("SigBlk"), 0u) << status;
    // Every signal an application can name is at its default (the C library keeps two of its own).
    EXPECT_EQ(mask("SigIgn") & ((1ull << 31) - 1), 0u) << status;
}

TEST(OutsideEnvironment, DropsTheBundlesVariablesAndPaths) {
    using Env = std::vector<std::string>;
    struct Case {
        const char* what;
        Env in;
        Env out;
    };
    // Entries are matched by whole directory names: /tmp/.mount_PlimXY/lib stays although it
    // begins with the same characters as the bundle's directory. In the second case PATH loses its
    // first entry and keeps /usr/bin:/bin, while XDG_DATA_DIRS has no entry left and disappears.
    // The lists are compared in order.
    const Case cases[] = {
        {"not bundled: only the names go",
         {"PATH=/usr/bin", "APPIMAGE=/home/u/Plim.AppImage", "ARGV0=plim", "OWD=/home/u", "APPIMAGE_UUID=x", "LANG=C"},
         {"PATH=/usr/bin", "LANG=C"}},
        {"bundled: entries inside $APPDIR go, a variable left empty goes",
         {"APPDIR=/tmp/.mount_PlimX/", "APPIMAGE=/a.AppImage", "LD_LIBRARY_PATH=/tmp/.mount_PlimX/usr/lib",
          "PATH=/tmp/.mount_PlimX/usr/bin:/usr/bin:/bin", "GST_PLUGIN_SYSTEM_PATH=/tmp/.mount_PlimX/usr/lib/gst:/usr/lib/gst",
          "XDG_DATA_DIRS=/tmp/.mount_PlimX/usr/share", "HOME=/home/u", "OTHER=/tmp/.mount_PlimXY/lib"},
         {"PATH=/usr/bin:/bin", "GST_PLUGIN_SYSTEM_PATH=/usr/lib/gst", "HOME=/home/u", "OTHER=/tmp/.mount_PlimXY/lib"}},
        {"a relative APPDIR is no bundle", {"APPDIR=x", "LD_LIBRARY_PATH=x/lib"}, {"LD_LIBRARY_PATH=x/lib"}},
    };
    for (const auto& c : cases) EXPECT_EQ(core::outside_environment(c.in), c.out) << c.what;
}

TEST_F(ChildTest, KillFromAnotherThreadEndsAWait) {
    auto c = core::Child::spawn(sh("sleep 30", core::Stdio::null), ex());
    ASSERT_TRUE(c);
    auto killer = c->killer();
    std::thread t([killer] {
        std::this_thread::sleep_for(50ms);
        killer.kill();
    });
    auto st = testutil::run(c->wait());
    // Joined before the next ASSERT, because returning early with a joinable thread would
    // terminate the process.
    t.join();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGKILL);
    killer.kill();  // after the end: harmless
    // The status stays available after wait has returned it. The outer value says the call worked,
    // the inner one that the child has ended.
    auto again = c->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->signal, SIGKILL);
}

TEST_F(ChildTest, ReleasingARunningChildKillsAndReapsIt) {
    for (int i = 0; i < 5; ++i) {
        auto c = core::Child::spawn(sh("sleep 30", core::Stdio::null), ex());
        ASSERT_TRUE(c);
        auto r = c->try_wait();
        ASSERT_TRUE(r);
        // No error, but no status yet: the child is still running when c goes out of scope.
        EXPECT_FALSE(*r);
    }
    // TearDown checks that all five are gone, zombies included.
}

TEST_F(ChildTest, WritingToAChildThatClosedItsInputFailsWithoutSignal) {
    core::SpawnSpec s = sh("exec 0<&-; sleep 0.05", core::Stdio::null);
    s.in = core::Stdio::pipe;
    auto c = core::Child::spawn(s, ex());
    ASSERT_TRUE(c);
    auto in = c->take_stdin();
    auto ec = testutil::run([&]() -> asio::awaitable<boost::system::error_code> {
        // One MiB is more than a pipe holds by default, so the write cannot complete into the
        // buffer before the shell closes its end.
        std::string big(1 << 20, 'x');
        auto [e, n] = co_await asio::async_write(*in, asio::buffer(big), asio::as_tuple(asio::use_awaitable));
        co_return e;
    }());
    EXPECT_EQ(ec, asio::error::broken_pipe);
    (void)testutil::run(c->wait());
}

}  // namespace
