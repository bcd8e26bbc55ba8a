// mpv and VLC themselves: reuse through mpv's IPC and VLC's single-instance hand-over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <sstream>


#include "external_player/commands.hpp"
#include "external_player/player_args.hpp"
#include "external_player/state.hpp"
#include "external_player/support.hpp"

using namespace ep_test;
using external_player::LaunchRequest;
namespace json = boost::json;

namespace {

// One query over mpv's IPC socket, answered with the reply's "data".
std::optional<json::value> mpv_property(const std::string& socket_path, const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    // Until mpv has opened its socket the connection fails and the result is nullopt, which lets a
    // caller simply poll again.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Limits each recv to one second; a timeout returns -1 and ends the loop below.
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = R"({"command":["get_property",")" + name + R"("],"request_id":7})" "\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        // Each read scans again from the start of the collected text. Earlier lines were already
        // turned down and are turned down again, while a half-received last line waits for its
        // newline.
        for (std::size_t start = 0, nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1) {
            json::error_code ec;
            auto v = json::parse(got.substr(start, nl - start), ec);
            // mpv sends events over the same connection unasked, so the answer is picked out by
            // the id given in the request. The contains check comes first because at() throws on a
            // missing key.
            if (!ec && v.is_object() && v.as_object().contains("request_id") && v.at("request_id") == 7) {
                ::close(fd);
                // A property mpv cannot give yet, such as the path before a file is loaded, counts
                // as no answer.
                if (v.at("error") != "success") return std::nullopt;
                return v.at("data");
            }
        }
    }
    ::close(fd);
    return std::nullopt;
}

// The arguments in this file are separated by NUL bytes, not spaces. For a process that is gone
// the result is empty, so a check that some text is absent passes then too and needs a second
// check beside it.
std::string cmdline(pid_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `f` until it holds, for as long as a player starting on a loaded machine may take.
bool eventually(const std::function<bool()>& f) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // The condition is tried before the clock is read, so it is tested at least once however
        // late the thread runs.
        if (f()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The clips are costly to make and are shared by the whole suite, while the runtime folder and the
// launcher state are new for each test, so no player or socket carries over.
class RealPlayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new TempDir;
        // VLC runs as another user below and must be able to enter this folder.
        fs::permissions(media->path, fs::perms::all);
        for (const char* name : {"a-secret-token.mp4", "b.mp4"}) {
            // Each clip lasts 20 seconds at 10 frames a second, 200 frames, so a player is
            // normally still busy with the first when the second is handed over.
            std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine -t 20 "
                              "-c:v mpeg4 -c:a aac '" + (media->path / name).string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            fs::permissions(media->path / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        }
    }
    static void TearDownTestSuite() { delete media; }

    void SetUp() override {
        run_dir = std::make_unique<TempDir>();
        // A runtime folder that others can enter is not used for the socket, so without this mode
        // the socket would land outside run_dir.
        fs::permissions(run_dir->path, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", run_dir->path.c_str(), 1);
        state = external_player::make_state();
        state->timings.watch_interval = std::chrono::milliseconds(100);
    }
    void TearDown() override {
        for (pid_t p : started) ::kill(p, SIGKILL);
        expect_no_children();
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    core::CmdResult launch(std::string path, std::vector<std::string> args, external_player::ReuseConfig reuse) {
        auto r = run(external_player::launch_external_player(*state, LaunchRequest{path, args, "launch", reuse}));
        // A reused launch returns the id of the running player, so the same id may be listed
        // twice.
        if (r) started.push_back(static_cast<pid_t>(r->at("pid").to_number<std::int64_t>()));
        return r;
    }

    static inline TempDir* media;
    std::unique_ptr<TempDir> run_dir;
    std::shared_ptr<external_player::ExternalPlayerState> state;
    std::vector<pid_t> started;
};

// The null outputs let mpv run without a screen or sound device, and --no-config keeps the user's
// own settings from changing the result.
const std::vector<std::string> mpv_base{"--no-config", "--vo=null", "--ao=null", "--no-terminal", "--user-agent=PlimTest/1.0"};

// Takes the list by value, so mpv_base itself is never extended.
std::vector<std::string> with(std::vector<std::string> v, const std::string& last) {
    v.push_back(last);
    return v;
}

}  // namespace

TEST_F(RealPlayers, MpvIsReusedOverItsSocketAndTheAddressStaysOffItsCommandLine) {
    if (!fs::exists("/usr/bin/mpv")) GTEST_SKIP() << "mpv is not installed";
    Events events;
    auto a = (media->path / "a-secret-token.mp4").string(), b = (media->path / "b.mp4").string();

    // The address is passed twice, as the last argument and as the reuse address. The checks below
    // show that it is left off the command line and reaches mpv through the socket.
    auto first = launch("/usr/bin/mpv", with(mpv_base, a), {"mpv", true, a});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at("reused"), false);
    auto pid = static_cast<pid_t>(first->at("pid").to_number<std::int64_t>());
    auto slot = state->get("mpv");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->pid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(fs::path(slot->socket_path).parent_path(), run_dir->path);
    // Other users can normally read a command line through /proc, so an address holding a token
    // must not appear there.
    EXPECT_EQ(cmdline(pid).find("secret-token"), std::string::npos);
    // Also proves that the command line could be read; an empty one would have passed the check
    // above.
    EXPECT_NE(cmdline(pid).find("--input-ipc-server=" + slot->socket_path), std::string::npos);
    // A successful launch means mpv accepted the address, not that the file is open, so the path
    // is polled.
    EXPECT_TRUE(eventually([&] { return mpv_property(slot->socket_path, "path") == json::value(a); }));

    auto second = launch("/usr/bin/mpv", with(mpv_base, b), {"mpv", true, b});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(json::serialize(*second), R"({"pid":)" + std::to_string(pid) + R"(,"reused":true})");
    EXPECT_TRUE(eventually([&] { return mpv_property(slot->socket_path, "path") == json::value(b); }));
    // A hand-over ends with a request to clear pause, so the new file plays.
    EXPECT_EQ(mpv_property(slot->socket_path, "pause"), json::value(false));
    EXPECT_EQ(children().size(), 1u) << "no second mpv was started";

    ::kill(pid, SIGTERM);
    // The event has to come first: the slot and the socket file are cleared by the watch that
    // notices the end, not by the signal.
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.seen()[0].second, R"({"kind":"mpv"})");
    EXPECT_FALSE(state->get("mpv"));
    EXPECT_FALSE(fs::exists(slot->socket_path));
}

TEST_F(RealPlayers, OneOffMpvAlsoTakesTheAddressOverItsSocket) {
    if (!fs::exists("/usr/bin/mpv")) GTEST_SKIP() << "mpv is not installed";
    auto a = (media->path / "a-secret-token.mp4").string();
    auto r = launch("/usr/bin/mpv", with(mpv_base, a), {"mpv", false, a});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("reused"), false);
    auto pid = static_cast<pid_t>(r->at("pid").to_number<std::int64_t>());
    EXPECT_EQ(cmdline(pid).find("secret-token"), std::string::npos);
    std::vector<std::string> argv;
    std::istringstream in(cmdline(pid));
    // Splits at the NUL bytes, giving extract_arg one argument at a time.
    for (std::string a; std::getline(in, a, '\0');) argv.push_back(a);
    // A player kept for reuse gets --idle=yes and stays open; with once, mpv still waits for its
    // first file but quits when that has played.
    EXPECT_EQ(external_player::extract_arg(argv, "--idle="), "once") << "ends after its file";
    auto socket = external_player::extract_arg(argv, "--input-ipc-server=");
    ASSERT_TRUE(socket);
    EXPECT_TRUE(eventually([&] { return mpv_property(*socket, "path") == json::value(a); }));
    EXPECT_FALSE(state->get("mpv")) << "a one-off player is not offered for reuse";
}

TEST_F(RealPlayers, ConcurrentMpvReuseLaunchesStartOnePlayer) {
    if (!fs::exists("/usr/bin/mpv")) GTEST_SKIP() << "mpv is not installed";
    auto a = (media->path / "a-secret-token.mp4").string(), b = (media->path / "b.mp4").string();
    // Calls the launcher directly because the fixture's launch() appends to started, which two
    // threads must not do at once.
    auto go = [&](const std::string& url) {
        return run(external_player::launch_external_player(
            *state, LaunchRequest{"/usr/bin/mpv", with(mpv_base, url), "launch", {"mpv", true, url}}));
    };
    auto f1 = std::async(std::launch::async, go, a), f2 = std::async(std::launch::async, go, b);
    auto r1 = f1.get(), r2 = f2.get();
    ASSERT_TRUE(r1) << r1.error();
    ASSERT_TRUE(r2) << r2.error();
    // One id is enough for the clean-up, since both results must name the same process.
    started.push_back(static_cast<pid_t>(r1->at("pid").to_number<std::int64_t>()));
    EXPECT_EQ(r1->at("pid"), r2->at("pid"));
    // Either thread may come first, so the test asks only that exactly one of the two was a reuse.
    EXPECT_NE(r1->at("reused"), r2->at("reused"));
    EXPECT_EQ(children().size(), 1u);
}

TEST_F(RealPlayers, GoneMpvIsReplacedByAFreshOne) {
    if (!fs::exists("/usr/bin/mpv")) GTEST_SKIP() << "mpv is not installed";
    auto a = (media->path / "a-secret-token.mp4").string();
    // Fills the slot with a player that does not answer: an ordinary file takes the socket's
    // place, so connecting to it fails. The launch must then start a new mpv and remove the
    // leftover file.
    state->set("mpv", {(run_dir->path / "qz-mpv-stale.sock").string(), 999999});
    std::ofstream(run_dir->path / "qz-mpv-stale.sock") << "";
    auto r = launch("/usr/bin/mpv", with(mpv_base, a), {"mpv", true, a});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("reused"), false);
    EXPECT_FALSE(fs::exists(run_dir->path / "qz-mpv-stale.sock"));
}

namespace {

// A session bus and a VLC wrapper running as the unprivileged user "nobody" (VLC refuses root).
class NobodyBus {
public:
    explicit NobodyBus(const fs::path& dir) {
        int out[2];
        // Close-on-exec keeps the pipe's own descriptors out of the daemon. The copy made by dup2
        // does not carry the flag, so standard output alone stays connected to the pipe.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            // With dir= the daemon picks a random socket name inside the folder, so two buses can
            // share one folder.
            std::string addr = "--address=unix:dir=" + dir.string();
            ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/dbus-daemon",
                    "--session", "--nofork", "--nopidfile", "--print-address=1", addr.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[512];
        // Waits until the daemon prints its address. The parent has closed its write end, so if
        // the child dies first the read returns 0 and the address stays empty.
        ssize_t n = ::read(out[0], buf, sizeof buf);
        ::close(out[0]);
        if (n > 0) address_ = std::string(buf, static_cast<std::size_t>(n));
        while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    // Waiting after the kill reaps the daemon, which is a child of the test process and would
    // otherwise be left for the check in TearDown.
    ~NobodyBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }
    // The pipeline's exit status is grep's, so 0 means the bus answered that the name has an
    // owner. Every failure on the way, such as a dead bus, reads as no owner.
    bool has_owner(const std::string& name) const {
        std::string cmd = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/dbus-send --bus='" + address_ +
                          "' --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:" + name +
                          " 2>/dev/null | grep -q 'boolean true'";
        return std::system(cmd.c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace

TEST_F(RealPlayers, VlcHandOverIsReportedAsItHappened) {
    if (!fs::exists("/usr/bin/vlc") || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "VLC is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "runs VLC as another user, which needs root";
    Events events;
    TempDir home;
    // The bus and VLC run as "nobody" and create their files here, so that user needs write
    // access.
    fs::permissions(home.path, fs::perms::all);
    auto bus = std::make_unique<NobodyBus>(home.path);
    ASSERT_FALSE(bus->address().empty());
    auto address_file = home.path / "bus";
    // The wrapper reads this file at each start, so rewriting it later moves the next VLC to
    // another bus without changing the script.
    std::ofstream(address_file) << bus->address();
    // exec all the way down: the process id handed back is VLC's own.
    auto vlc = home.script("vlc", "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/env HOME=" +
                                      home.path.string() + " DBUS_SESSION_BUS_ADDRESS=\"$(cat " + address_file.string() +
                                      ")\" /usr/bin/vlc -I dummy --vout=dummy --aout=dummy --no-media-library \"$@\"");
    auto a = (media->path / "a-secret-token.mp4").string(), b = (media->path / "b.mp4").string();

    auto first = launch(vlc, {"--play-and-exit", a}, {"vlc", true, a});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at("reused"), false);
    auto first_pid = first->at("pid");
    // The process is first the shell, then setpriv, then env, and keeps its id through each exec.
    // Polling waits for the last step, when the command line begins with VLC's path.
    EXPECT_TRUE(eventually([&] {
        return cmdline(static_cast<pid_t>(first_pid.to_number<std::int64_t>())).find("/usr/bin/vlc") == 0;
    })) << "the process id is VLC's own";
    EXPECT_NE(cmdline(static_cast<pid_t>(first_pid.to_number<std::int64_t>())).find("--one-instance"), std::string::npos);
    // A second VLC finds the first by this name; started any earlier, it would find nobody and
    // play on its own.
    ASSERT_TRUE(eventually([&] { return bus->has_owner("org.mpris.MediaPlayer2.vlc"); })) << "VLC never took its bus name";

    auto second = launch(vlc, {b}, {"vlc", true, b});
    ASSERT_TRUE(second) << second.error();
    // The second process only passes the address on, so the id reported and kept in the slot is
    // that of the VLC already playing.
    EXPECT_EQ(second->at("pid"), first_pid);
    EXPECT_EQ(second->at("reused"), true);
    EXPECT_EQ(state->get("vlc")->pid, first_pid.to_number<std::uint32_t>());

    // The next VLC cannot reach the running one (another bus): it plays on its own.
    NobodyBus other(home.path);
    std::ofstream(address_file, std::ios::trunc) << other.address();
    // Set after the hand-over above, so it applies only to the launch that finds no VLC on its
    // bus.
    state->timings.handover = std::chrono::milliseconds(1500);
    auto third = launch(vlc, {b}, {"vlc", true, b});
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(third->at("reused"), false);
    EXPECT_NE(third->at("pid"), first_pid);
    // The slot now follows the third VLC, although the first is still running.
    EXPECT_EQ(state->get("vlc")->pid, third->at("pid").to_number<std::uint32_t>());

    for (pid_t p : started) ::kill(p, SIGKILL);
    // Emptied so that TearDown does not signal these ids again once the processes are reaped and
    // the numbers may belong to others.
    started.clear();
    ASSERT_TRUE(events.wait_for(1));
    // Stops the first bus after its players. The other one ends with the test body, before home is
    // removed and before TearDown looks for children.
    bus.reset();
}
