/*
 * Runs the presence commands against FakeChatClient over real Unix sockets, then checks both the
 * result of the command and the frames the peer recorded. The fixture points the socket search at
 * a fresh directory and sets a short timeout; set(), discord_clear() and discord_disconnect() then
 * work on one shared state and thus on the same connection. The tests outside the fixture need no
 * peer: they check the activity JSON, the socket paths and the reading of arguments. Environment
 * variables belong to the whole process, so these tests must not run in parallel threads.
 */
#include "discord/commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "discord/fake_chat_client.hpp"
#include "discord/ipc_client.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A private runtime directory holding the chat client's sockets; the other places the client
// looks are pointed at it too, so nothing outside the test is found.
class Presence : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "presence-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and it creates the
        // directory for the owner alone.
        dir = ::mkdtemp(t.data());
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) ::unsetenv(v);
        state = discord::make_state();
        discord::ipc::Options o;
        // Tests with a silent peer wait this long for each unanswered request, so it is kept
        // short.
        o.io_timeout = std::chrono::milliseconds(300);
        discord::set_ipc_options(*state, o);
    }
    void TearDown() override {
        state.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir);
    }
    fs::path sock(int n = 0) const { return dir / ("discord-ipc-" + std::to_string(n)); }

    // Sets just the id and one text, so the JSON expected on the wire stays
    // {"details":"Watching"}.
    static discord::Activity activity(std::string id) {
        discord::Activity a;
        a.client_id = std::move(id);
        a.details = "Watching";
        return a;
    }
    core::CmdResult set(std::string id) { return discord::discord_set_activity(*state, activity(std::move(id))); }

    fs::path dir;
    std::shared_ptr<discord::RpcState> state;
};

// at() and as_object() throw when the arguments are missing or of another kind, which fails the
// test.
json::object args_of(const FakeChatClient::Frame& f) { return f.payload.at("args").as_object(); }

}  // namespace

TEST_F(Presence, SameIdReusesTheConnectionAnotherIdReplacesIt) {
    FakeChatClient peer(sock());
    ASSERT_TRUE(set("111"));
    ASSERT_TRUE(set("111"));
    EXPECT_EQ(peer.connections(), 1);
    // Opcode 0 is the handshake. Two commands with a single handshake show that the second one
    // reused the connection.
    auto hs = peer.frames(0);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(json::serialize(hs[0].payload), R"({"v":1,"client_id":"111"})");

    ASSERT_TRUE(set("222"));
    ASSERT_TRUE(peer.wait_frames(6));
    auto frames = peer.frames();
    // handshake, two activities, close of the first connection, handshake for the second, activity
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[3].op, 2u);
    // The close frame must come on the old connection, before the handshake with the new id.
    EXPECT_EQ(frames[3].connection, 1);
    EXPECT_EQ(frames[4].op, 0u);
    EXPECT_EQ(frames[4].payload.at("client_id"), "222");
    EXPECT_EQ(frames[5].connection, 2);

    auto set_frame = frames[1].payload.as_object();
    EXPECT_EQ(set_frame.at("cmd"), "SET_ACTIVITY");
    EXPECT_EQ(set_frame.at("args").at("pid"), static_cast<std::int64_t>(::getpid()));
    EXPECT_EQ(json::serialize(set_frame.at("args").at("activity")), R"({"details":"Watching"})");
    // A fresh nonce for each request keeps a late reply to one from being taken for the answer to
    // the next.
    EXPECT_NE(frames[1].payload.at("nonce"), frames[2].payload.at("nonce"));
}

TEST(PresenceActivity, OnlyGivenFieldsAndTwoUsableButtons) {
    using B = discord::ButtonInput;
    struct Case {
        const char* name;
        // Filled by position: id, details, state, large image and its text, small image and its
        // text, start, buttons. A missing text and an empty one give the same result, but a start
        // of 0 is kept because only its absence counts. Buttons with a blank label or URL are
        // dropped before the limit of two applies: A has a blank URL, so B and C are kept and D is
        // cut.
        discord::Activity in;
        const char* expected;
    } cases[] = {
        {"nothing", {"id", {}, {}, {}, {}, {}, {}, {}, {}}, R"({})"},
        {"empty texts are left out", {"id", "", "", "", "", "", "", {}, std::vector<B>{}}, R"({})"},
        {"texts untrimmed", {"id", " Film ", "S1", {}, {}, {}, {}, 1700000000, {}},
         R"({"state":"S1","details":" Film ","timestamps":{"start":1700000000}})"},
        {"only small text", {"id", {}, {}, {}, {}, {}, "HD", {}, {}}, R"({"assets":{"small_text":"HD"}})"},
        {"all assets", {"id", {}, {}, "logo", "Plim TV", "live", "Live", {}, {}},
         R"({"assets":{"large_image":"logo","large_text":"Plim TV","small_image":"live","small_text":"Live"}})"},
        {"blank url skipped, two kept",
         {"id", {}, {}, {}, {}, {}, {}, {}, std::vector<B>{{"A", "  "}, {" B ", "https://b"}, {"C", "https://c"}, {"D", "https://d"}}},
         R"({"buttons":[{"label":" B ","url":"https://b"},{"label":"C","url":"https://c"}]})"},
        {"all blank buttons", {"id", {}, {}, {}, {}, {}, {}, {}, std::vector<B>{{"", "x"}, {"y", "\t"}}}, R"({})"},
        {"zero start is a start", {"id", {}, {}, {}, {}, {}, {}, 0, {}}, R"({"timestamps":{"start":0}})"},
    };
    // Comparing serialised text checks the order of the keys too.
    for (const auto& c : cases) EXPECT_EQ(json::serialize(discord::build_activity(c.in)), c.expected) << c.name;
}

TEST_F(Presence, BlankIdFailsAndLeavesTheClientAlone) {
    FakeChatClient peer(sock());
    ASSERT_TRUE(set("111"));
    // An id of nothing but whitespace counts as empty. The check must come before the connection
    // is touched, so the same connection is still in use afterwards and no close frame (opcode 2)
    // has been sent.
    for (std::string blank : {"", "   ", "\t\n"}) {
        auto r = set(blank);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "discord client_id is empty");
    }
    ASSERT_TRUE(set("111"));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.frames(2).size(), 0u);
}

TEST_F(Presence, ConnectFailuresLeaveNoClient) {
    struct Case {
        const char* name;
        // Without a value no peer is started, so the directory holds no socket.
        std::optional<FakeChatClient::Handshake> peer;
        std::string expected;
    } cases[] = {
        {"nothing listens", std::nullopt, "Discord IPC connect failed: no chat client socket found"},
        {"handshake refused", FakeChatClient::Handshake::refuse,
         "Discord IPC connect failed: the chat client refused the handshake: Invalid Client ID (4000)"},
        {"peer hangs", FakeChatClient::Handshake::silent, "Discord IPC connect failed: timed out"},
    };
    for (const auto& c : cases) {
        // The peer is destroyed at the end of each round, which removes its socket file and lets
        // the next row bind the same path. It is built in place because its mutex makes it
        // impossible to move.
        std::optional<FakeChatClient> peer;
        if (c.peer) peer.emplace(sock(), *c.peer);
        auto r = set("111");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
        // No client is kept: clearing talks to nobody.
        EXPECT_TRUE(discord::discord_clear(*state)) << c.name;
        // Opcode 1 carries commands, so none may have arrived, neither from the failed set nor
        // from the clear.
        if (peer) EXPECT_EQ(peer->frames(1).size(), 0u) << c.name;
    }
}

TEST_F(Presence, FailedSendKeepsTheConnection) {
    // Neither an error reply nor a timeout may cost the connection: the three requests here get an
    // error, silence and success, and the peer must count three command frames on one connection.
    FakeChatClient peer(sock(), FakeChatClient::Handshake::ready, FakeChatClient::Answer::error);
    auto r = set("111");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Discord set_activity failed: child \"activity\" fails (4000)");

    peer.set_answer(FakeChatClient::Answer::silent);
    r = set("111");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Discord set_activity failed: timed out");

    peer.set_answer(FakeChatClient::Answer::ok);
    // The silent answer's late reply never came; the next request waits for its own nonce.
    EXPECT_TRUE(set("111"));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.frames(1).size(), 3u);
}

TEST_F(Presence, PingsAndUnrelatedDispatchesAreHandledOnTheWay) {
    FakeChatClient peer(sock(), FakeChatClient::Handshake::ready, FakeChatClient::Answer::ping_first);
    ASSERT_TRUE(set("111"));
    // Opcode 4 is the pong, which must return the payload of the ping. The peer withholds its
    // reply until it has read the pong, so a client that ignored the ping would time out.
    auto pongs = peer.frames(4);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(json::serialize(pongs[0].payload), R"({"token":"x"})");
    peer.set_answer(FakeChatClient::Answer::dispatch_first);
    // Succeeds only if the client passes over the event with the nonce "someone-else" and goes on
    // waiting for its own.
    EXPECT_TRUE(set("111"));
}

TEST_F(Presence, ClearKeepsTheConnectionDisconnectDropsIt) {
    FakeChatClient peer(sock());
    EXPECT_TRUE(discord::discord_clear(*state));  // no client: nothing sent
    EXPECT_EQ(peer.connections(), 0);

    ASSERT_TRUE(set("111"));
    ASSERT_TRUE(discord::discord_clear(*state));
    auto sets = peer.frames(1);
    ASSERT_EQ(sets.size(), 2u);
    // Clearing sends the same command with the pid alone; it is the missing activity that clears.
    EXPECT_EQ(json::serialize(args_of(sets[1])), R"({"pid":)" + std::to_string(::getpid()) + "}");

    ASSERT_TRUE(discord::discord_disconnect(*state));
    // Handshake, activity, clear and close make four. The peer does not answer a close frame, so
    // it may still be on its way when the disconnect returns.
    ASSERT_TRUE(peer.wait_frames(4));
    EXPECT_EQ(peer.frames(2).size(), 1u);
    ASSERT_TRUE(discord::discord_disconnect(*state));  // twice is harmless

    // The id is the same as before, so the second connection comes from the disconnect and not
    // from a changed id.
    ASSERT_TRUE(set("111"));
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(Presence, StaleFilesAreSkippedAndTheNextSocketIsUsed) {
    // Connecting to a plain file fails and numbers 1 and 2 do not exist, so the search has to go
    // on to number 3.
    std::ofstream(sock(0)) << "not a socket";
    FakeChatClient peer(sock(3));
    ASSERT_TRUE(set("111"));
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(Presence, SocketOfAnotherUserIsNeverUsed) {
    // Only root can switch the child to another user. That user must also be able to create a
    // socket in the directory, which mkdtemp made private, hence the wider mode.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    ::chmod(dir.c_str(), 0777);
    // ready tells the parent that the child is listening; seen gets one byte for each connection
    // the child accepts.
    int ready[2], seen[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(seen), 0);
    pid_t child = ::fork();
    // The child leaves through _exit or is killed, so it does not return into the test runner and
    // run the remaining tests a second time.
    if (child == 0) {
        // A stranger's endpoint: accepts and reports any connection.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir / "discord-ipc-0").c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c >= 0) (void)!::write(seen[1], "c", 1);
        }
    }
    ::close(ready[1]);
    ::close(seen[1]);
    char b;
    // Blocks until the child listens. If the child has exited early, no write end is left open, so
    // read returns 0 and the assertion fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    // Started after the fork, so the child inherits none of its descriptors. The stranger holds
    // number 0, which is tried first, and this peer number 1.
    FakeChatClient peer(sock(1));
    auto r = set("111");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child is killed and reaped, so a failure here leaves no process
    // behind. Its death also closes the last write end of seen, which ends the read loop below.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(peer.connections(), 1);
    // The stranger's socket was connected to (that is how its owner is learnt) but never spoken to.
    std::string accepted;
    while (::read(seen[0], &b, 1) == 1) accepted += b;
    EXPECT_LE(accepted.size(), 1u);
    ::close(ready[0]);
    ::close(seen[0]);
}

TEST(PresenceDiscovery, LooksInEachPlaceOnceInOrder) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    ::setenv("TMPDIR", "/run/user/1000/", 1);
    ::setenv("TMP", "relative", 1);
    ::unsetenv("TEMP");
    auto paths = discord::ipc::candidate_paths();
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    ::unsetenv("TMP");
    // Two base directories with three subplaces and ten numbers each make 2 * 3 * 10 = 60. TMPDIR
    // names the same directory as XDG_RUNTIME_DIR apart from the final slash, so it adds nothing,
    // and the relative TMP is skipped. That puts /tmp at index 30. The variables are unset before
    // this line, so a failed assertion does not leave them to later tests.
    ASSERT_EQ(paths.size(), 60u);
    EXPECT_EQ(paths[0], "/run/user/1000/discord-ipc-0");
    EXPECT_EQ(paths[9], "/run/user/1000/discord-ipc-9");
    EXPECT_EQ(paths[10], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(paths[20], "/run/user/1000/snap.discord/discord-ipc-0");
    EXPECT_EQ(paths[30], "/tmp/discord-ipc-0");
}

TEST(PresenceArguments, WrongKindsAreRefusedBeforeAnyWork) {
    struct Case {
        const char* args;
        // For optional fields null counts as absent, and unknown keys in a button are ignored. A
        // start may be negative but not fractional, and a button needs both label and url as
        // strings.
        bool ok;
    } cases[] = {
        {R"({"clientId":"1"})", true},
        {R"({"clientId":"1","buttons":null,"startTimestamp":null,"details":null})", true},
        {R"({"clientId":"1","buttons":[{"label":"a","url":"b","extra":1}],"startTimestamp":-5})", true},
        {R"({"clientId":1})", false},
        {R"({})", false},
        {R"({"clientId":"1","details":3})", false},
        {R"({"clientId":"1","startTimestamp":1.5})", false},
        {R"({"clientId":"1","buttons":{}})", false},
        {R"({"clientId":"1","buttons":[{"label":"a"}]})", false},
        {R"({"clientId":"1","buttons":[{"label":"a","url":null}]})", false},
    };
    for (const auto& c : cases) {
        auto obj = json::parse(c.args).as_object();
        auto r = discord::read_activity(core::Args("discord_set_activity", obj));
        EXPECT_EQ(bool(r), c.ok) << c.args << (r ? "" : " → " + r.error());
    }
}
