/*
 * Sends loadfile requests to the scripted socket and compares both the returned error and the
 * exact lines that reached it. A case therefore fixes when the index is dropped for a second try,
 * when the resume follows, and when sending stops. Each case has its own socket and serving
 * thread.
 */
#include "external_player/mpv_ipc.hpp"

#include <gtest/gtest.h>

#include "external_player/fake_mpv_socket.hpp"

using namespace external_player;
namespace fs = std::filesystem;

namespace {

const std::string ok = R"({"data":null,"request_id":0,"error":"success"})" "\n";
const std::string invalid = R"({"error":"invalid parameter"})" "\n";
const std::string resume = R"({"command":["set_property","pause",false]})";
// %2% is the byte length of "UA". This form is tried first, and the one without -1 follows only
// after an "invalid parameter" reply.
const std::string with_index = R"({"command":["loadfile","http://h/v","replace",-1,"user-agent=%2%UA"]})";
const std::string without_index = R"({"command":["loadfile","http://h/v","replace","user-agent=%2%UA"]})";
const std::string plain = R"({"command":["loadfile","http://h/v","replace"]})";

fs::path socket_path() {
    // The counter separates the cases of one run, the process id separates runs side by side.
    static int n = 0;
    return fs::temp_directory_path() / ("fake-mpv-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".sock");
}

}  // namespace

TEST(MpvIpc, RepliesDecideRetriesAndErrors) {
    // At least 8192 bytes of events come before the refusal, so the client has to read on through
    // all of them to learn that it must retry.
    std::string many_events;
    while (many_events.size() < 8192) many_events += R"({"event":"audio-reconfig"})" "\n";
    struct Case {
        const char* name;
        std::optional<std::string> ua;
        std::vector<std::string> replies;
        std::optional<std::string> error;
        std::vector<std::string> lines;
        bool silent = false;  // the last request goes unanswered
    } cases[] = {
        {"accepted", "UA", {ok, ok}, std::nullopt, {with_index, resume}},
        {"events before the answer", "UA", {R"({"event":"start-file"})" "\n" + ok, ok}, std::nullopt, {with_index, resume}},
        {"a long run of events before the refusal", "UA", {many_events + invalid, many_events + ok, ok}, std::nullopt,
         {with_index, without_index, resume}},
        {"no answer at all", "UA", {}, "IPC:mpv did not answer", {with_index}, true},
        {"no answer to the resume", "UA", {ok}, "IPC:mpv did not answer", {with_index, resume}, true},
        {"old mpv without the index", "UA", {invalid, ok, ok}, std::nullopt, {with_index, without_index, resume}},
        {"retry fails too", "UA", {invalid, R"({"error":"unsupported"})" "\n"}, "IPC:mpv replied unsupported",
         {with_index, without_index}},
        {"invalid parameter without options", std::nullopt, {invalid}, "IPC:mpv replied invalid parameter", {plain}},
        {"empty user agent is no option", "", {ok, ok}, std::nullopt, {plain, resume}},
        {"other error", "UA", {R"({"error":"loading failed"})" "\n"}, "IPC:mpv replied loading failed", {with_index}},
    };
    for (const auto& c : cases) {
        auto path = socket_path();
        FakeMpvSocket fake(path, c.replies);
        IpcTimings t;
        // Only the silent cases wait for the limit to pass, so only they get a short one.
        if (c.silent) t.reply = std::chrono::milliseconds(300);
        auto st = send_mpv_loadfile(path, "http://h/v", c.ua, std::nullopt, t);
        EXPECT_EQ(st ? std::nullopt : std::optional<std::string>(st.error()), c.error) << c.name;
        // Comparing the whole list also catches an extra request that has arrived, such as a retry
        // where none is due.
        EXPECT_EQ(fake.lines(c.lines.size()), c.lines) << c.name;
    }
}

TEST(MpvIpc, UnreachableSocketIsAnIpcError) {
    // Nothing listens at this path, so the connection itself fails before any request is sent.
    auto st = send_mpv_loadfile((fs::temp_directory_path() / "no-such-mpv.sock").string(), "u", std::nullopt, std::nullopt);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("IPC:")) << st.error();
    unlink_unix_socket("");  // nothing happens
}
