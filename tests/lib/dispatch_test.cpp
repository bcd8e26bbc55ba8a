/*
 * Sends commands by name, with JSON arguments, through the dispatcher and checks who is handled,
 * which arguments are refused and how often a request is answered. call() builds a request against
 * the registry of states(), waits for the answer and counts the responses. The registry is shared
 * by the whole program, so state that one test leaves there is seen by the next. The command table
 * and the responder are also tested directly, without a request.
 */
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <future>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_proxy/commands.hpp"
#include "discord/commands.hpp"
#include "external_player/commands.hpp"
#include "sniffer/commands.hpp"
#include "updater/commands.hpp"
#include "vod_audio_proxy/commands.hpp"
#include "vod_proxy/commands.hpp"
#include "warmup/commands.hpp"

namespace {

namespace json = boost::json;

shell::StateRegistry& states() {
    // Built on first use and not deleted, so the states outlast work that may still be running on
    // the runtime when the tests end.
    static shell::StateRegistry* r = [] {
        auto* reg = new shell::StateRegistry();
        reg->manage(warmup::make_state(), "warmup");
        reg->manage(audio_proxy::make_state(), "audio_proxy");
        reg->manage(discord::make_state(), "discord");
        reg->manage(external_player::make_state(), "external_player");
        reg->manage(updater::make_state(), "updater");
        reg->manage(sniffer::make_state(), "sniffer");
        reg->manage(vod_audio_proxy::make_state(), "vod_audio_proxy");
        reg->manage(vod_proxy::make_state(), "vod_proxy");
        return reg;
    }();
    return *r;
}

// With handled false the other fields keep their defaults. An empty result on a handled command
// means that no answer came within ten seconds.
struct Answer {
    bool handled = false;
    std::optional<core::CmdResult> result;
    int answers = 0;
};

Answer call(const std::string& name, const char* args_json) {
    auto promise = std::make_shared<std::promise<core::CmdResult>>();
    // The responder shares the promise and the counter, because it may still be called after
    // call() has given up waiting and returned.
    auto count = std::make_shared<std::atomic<int>>(0);
    shell::Request req;
    req.name = name;
    req.args = json::parse(args_json).as_object();
    req.window = "main";
    req.respond = shell::Responder([promise, count](core::CmdResult r) {
        // Only the first answer reaches the promise, since a second set_value would throw. Later
        // ones still raise the count, so a double answer shows up as answers == 2.
        if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    Answer a;
    a.handled = lib::dispatch_command(req, states());
    if (!a.handled) return a;
    auto fut = promise->get_future();
    if (fut.wait_for(std::chrono::seconds(10)) == std::future_status::ready) a.result = fut.get();
    // A second answer could come from another thread just after the first, so the count is read
    // after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.answers = count->load();
    return a;
}

TEST(Dispatcher, TableIsTheCommandChannelInOrder) {
    using lib::Run;
    // The whole list is compared, so a command that is added, moved or switched between sync and
    // async fails here until this table is changed too.
    const std::vector<std::pair<std::string_view, Run>> expected = {
        {"compositing_state", Run::sync},
        {"compositing_set", Run::sync},
        {"set_close_to_tray", Run::sync},
        {"sandbox_runtime", Run::sync},
        {"updater_check", Run::async},
        {"updater_install", Run::async},
        {"launch_external_player", Run::async},
        {"is_store_build", Run::async},
        {"install_appx_package", Run::async},
        {"discord_set_activity", Run::sync},
        {"discord_clear", Run::sync},
        {"discord_disconnect", Run::sync},
        {"register_vod_proxy", Run::async},
        {"unregister_vod_proxy", Run::sync},
        {"audio_transcode_available", Run::async},
        {"register_audio_transcode", Run::async},
        {"unregister_audio_transcode", Run::async},
        {"vod_audio_remux_available", Run::async},
        {"register_vod_audio_remux", Run::async},
        {"unregister_vod_audio_remux", Run::async},
        {"vault_start", Run::async},
        {"vault_cancel", Run::sync},
        {"vault_remove", Run::async},
        {"vault_list", Run::sync},
        {"vault_play", Run::async},
        {"vault_hold", Run::sync},
        {"warmup_start", Run::async},
        {"warmup_status", Run::sync},
        {"warmup_cancel", Run::sync},
        {"warmup_ack", Run::sync},
        {"warmup_read_staged", Run::sync},
        {"probe_manifest", Run::async},
        {"sniff_page", Run::async},
        {"cancel_sniff", Run::async},
        {"sniff_report", Run::sync},
        {"sniff_report_drm", Run::sync},
    };
    std::vector<std::pair<std::string_view, Run>> got;
    for (const auto& c : lib::command_table()) got.emplace_back(c.name, c.run);
    EXPECT_EQ(got, expected);
}

// A trailing space is enough to make a name unknown: nothing is trimmed or folded before the
// lookup.
TEST(Dispatcher, NamesAreCaseSensitive) {
    EXPECT_FALSE(call("Vault_List", "{}").handled);
    EXPECT_FALSE(call("vault_list ", "{}").handled);
    EXPECT_TRUE(call("vault_list", "{}").handled);
}

// The fragment is the argument's name in single quotes, as the error text must contain it.
struct ArgCase {
    const char* name;
    const char* args;
    const char* error_fragment;  // nullptr: no argument error
};

TEST(Dispatcher, ReadsArgumentsBeforeRunningAndAnswersOnce) {
    // The rows separate missing from optional: vault_hold without seconds is refused, while
    // warmup_cancel takes a missing or null jobId. Numbers are not converted, so "0" is no
    // startSeconds and 1.5 is no seconds, and the unknown key "extra" is ignored. A nullptr row
    // may still fail for another reason, as only the argument error is excluded.
    const ArgCase cases[] = {
        {"vault_hold", R"({"seconds":-1})", "'seconds'"},
        {"vault_hold", R"({"seconds":1.5})", "'seconds'"},
        {"vault_hold", R"({})", "'seconds'"},
        {"vault_hold", R"({"seconds":0})", nullptr},
        {"warmup_cancel", R"({})", nullptr},
        {"warmup_cancel", R"({"jobId":null})", nullptr},
        {"discord_set_activity", R"({"clientId":12})", "'clientId'"},
        {"warmup_ack", R"({"jobId":"j","kind":"radio"})", "'kind'"},
        {"register_vod_proxy", R"({"url":"http://127.0.0.1:1/x.mkv","userAgent":null,"extra":1})", nullptr},
        {"register_vod_audio_remux",
         R"({"url":"u","audioStreamIndex":1,"startSeconds":"0","transcodeAudio":false})", "'startSeconds'"},
        {"vault_start", R"({})", "'spec'"},
        {"warmup_start", R"({"spec":3})", "'spec'"},
        {"probe_manifest", R"({"url":"https://x.test/a.m3u8","timeoutMs":1000})", "'maxBytes'"},
    };
    for (const auto& c : cases) {
        auto a = call(c.name, c.args);
        ASSERT_TRUE(a.handled) << c.name;
        ASSERT_TRUE(a.result) << c.name << " never answered";
        EXPECT_EQ(a.answers, 1) << c.name;
        // There are two layers here: the optional says whether an answer came, and the CmdResult
        // inside it whether the command succeeded. The error may be read only when the inner one
        // is false.
        bool arg_error = !*a.result && a.result->error().find("invalid argument") != std::string::npos;
        if (c.error_fragment) {
            EXPECT_TRUE(arg_error) << c.name << " " << c.args;
            if (!*a.result) {
                EXPECT_NE(a.result->error().find(c.error_fragment), std::string::npos) << a.result->error();
                EXPECT_NE(a.result->error().find(c.name), std::string::npos) << a.result->error();
            }
        } else {
            // The message is built only if the check fails. In that case arg_error is true, so
            // there is an error to read.
            EXPECT_FALSE(arg_error) << c.name << " " << c.args << " → " << a.result->error();
        }
    }
}

TEST(Dispatcher, ADroppedResponderStillAnswersOnce) {
    auto promise = std::make_shared<std::promise<core::CmdResult>>();
    {
        // Both copies die at the end of this block without having been called. They must share one
        // answer, because this callback has no counter and a second set_value would throw.
        shell::Responder r([promise](core::CmdResult res) { promise->set_value(std::move(res)); });
        shell::Responder copy = r;
    }
    // Asking for the future after the value was set is fine, as the promise keeps the value in its
    // shared state.
    auto fut = promise->get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    auto res = fut.get();
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().find("without an answer"), std::string::npos);
}

}  // namespace
