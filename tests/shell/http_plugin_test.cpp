// The HTTP plugin's functions against a real loopback server, as the page calls them.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/loopback_server.hpp"
#include "plugin_call.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/http_wire.hpp"

namespace {

namespace json = boost::json;
namespace lb = core::loopback;
namespace bhttp = boost::beast::http;
using shell::plugins::http_wire::base64_decode;

// 3,145,745 bytes: a multiple of neither the server's 100,000-byte chunks nor the 256 KiB read
// limit, so both end on a short piece.
constexpr std::size_t big_size = 3 * 1024 * 1024 + 17;

// One loopback server serves the whole suite, while each test gets a fresh plugin and so its own
// set of requests. A request goes through open, then fetch_send for the head, then reads, staging
// or a cancel.
class HttpPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Staged bodies go under the cache directory: a private one for this run.
        cache = std::filesystem::temp_directory_path() / ("http-plugin-" + std::to_string(::getpid()));
        std::filesystem::create_directories(cache);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        lb::Options o;
        o.routes.push_back({bhttp::verb::get, "/small", [](lb::Exchange&) -> boost::asio::awaitable<lb::Answer> {
                                co_return lb::text_reply(bhttp::status::ok, "hello");
                            }});
        o.routes.push_back({bhttp::verb::get, "/big", [](lb::Exchange&) -> boost::asio::awaitable<lb::Answer> {
                                lb::Stream s;
                                s.head.result(bhttp::status::ok);
                                // The counter is shared with the closure because that outlives
                                // this handler's frame. It is made per request, so each download
                                // starts at byte 0.
                                auto sent = std::make_shared<std::size_t>(0);
                                s.next = [sent]() -> boost::asio::awaitable<std::optional<core::Chunk>> {
                                    // An empty optional ends the body.
                                    if (*sent >= big_size) co_return std::nullopt;
                                    // Gives 31 full chunks and a last one of 45,745 bytes.
                                    std::size_t n = std::min<std::size_t>(100'000, big_size - *sent);
                                    std::string bytes(n, '\0');
                                    // Each byte depends on its position in the whole body, not in
                                    // the chunk: offset 100,000 holds 102. Since 251 divides
                                    // neither the chunk size nor the read limit, a lost, repeated
                                    // or swapped piece shifts the pattern and shows.
                                    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((*sent + i) % 251);
                                    *sent += n;
                                    co_return core::Chunk(std::move(bytes));
                                };
                                co_return s;
                            }});
        auto started = lb::start(std::move(o));
        ASSERT_TRUE(started) << started.error();
        port = started->port;
        // Owned by the suite through a raw pointer and kept until teardown. It stays null if the
        // server did not start, which delete accepts.
        stop = new core::SignalSender(std::move(started->shutdown));
    }
    static void TearDownTestSuite() {
        delete stop;
        std::filesystem::remove_all(cache);
    }

    std::string url(std::string_view path) { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }

    core::CmdResult call(const char* fn, json::object args) { return testplugin::call_async(*plugin, fn, std::move(args)); }
    // Uses call_sync because this function is run through its sync member, where call goes through
    // the async one.
    core::CmdResult cancel(std::uint64_t rid) { return testplugin::call_sync(*plugin, "fetch_cancel", {{"rid", rid}}); }

    // Only registers the request and returns its id; the head comes from a later fetch_send. A
    // failure is recorded without ending the test and gives 0, as a fatal assertion cannot be used
    // in a function that returns a value.
    std::uint64_t open(std::string_view path) {
        auto rid = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", url(path)}, {"headers", json::array{}}}}});
        EXPECT_TRUE(rid) << rid.error();
        return rid ? rid->to_number<std::uint64_t>() : 0;
    }

    static inline std::filesystem::path cache;
    static inline std::uint16_t port = 0;
    static inline core::SignalSender* stop = nullptr;
    std::unique_ptr<shell::Plugin> plugin = shell::plugins::make_http();
};

TEST_F(HttpPluginTest, ReadsTheBodyInBoundedReadsToTheLastByte) {
    auto rid = open("/big");
    auto head = call("fetch_send", {{"rid", rid}});
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->at("status"), 200);
    EXPECT_EQ(head->at("statusText"), "OK");
    std::string body;
    int reads = 0;
    for (;;) {
        auto got = call("fetch_read_body", {{"rid", head->at("rid")}});
        ASSERT_TRUE(got) << got.error();
        auto bytes = base64_decode(got->at("data").as_string());
        ASSERT_TRUE(bytes);
        // The limit applies to the decoded bytes; the base64 text is about a third longer.
        EXPECT_LE(bytes->size(), 256u * 1024);
        body += *bytes;
        ++reads;
        // Checked after appending, because the read that reports the end may still carry data.
        if (got->at("done").as_bool()) break;
    }
    ASSERT_EQ(body.size(), big_size);
    // Samples every 4099th byte, which is quick yet reaches the whole body: at i = 4099 the value
    // must be 83.
    for (std::size_t i = 0; i < body.size(); i += 4099) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;
    // The division gives 12, a lower bound that the size limit already implies; smaller reads are
    // allowed.
    EXPECT_GE(reads, static_cast<int>(big_size / (256 * 1024)));
    // A finished request is gone.
    auto after = call("fetch_read_body", {{"rid", rid}});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "network error: the request was cancelled");
}

TEST_F(HttpPluginTest, ACancelledRequestAnswersNoMore) {
    auto rid = open("/big");
    ASSERT_TRUE(call("fetch_send", {{"rid", rid}}));
    ASSERT_TRUE(call("fetch_read_body", {{"rid", rid}}));
    // The cancel lands with the body partly read, so later reads must fail although bytes remain.
    ASSERT_TRUE(cancel(rid));
    ASSERT_FALSE(call("fetch_read_body", {{"rid", rid}}));
    ASSERT_TRUE(cancel(rid));  // twice is harmless

    // A request that was opened but never sent can be cancelled too, and its id can then no longer
    // be sent.
    auto unsent = open("/small");
    ASSERT_TRUE(cancel(unsent));
    EXPECT_FALSE(call("fetch_send", {{"rid", unsent}}));
}

TEST_F(HttpPluginTest, SmallAnswerInOneRead) {
    auto rid = open("/small");
    auto head = call("fetch_send", {{"rid", rid}});
    ASSERT_TRUE(head) << head.error();
    auto got = call("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*base64_decode(got->at("data").as_string()), "hello");
    // The end may be reported together with the last bytes or by one more read with no data; both
    // are accepted.
    if (!got->at("done").as_bool()) {
        auto end = call("fetch_read_body", {{"rid", rid}});
        ASSERT_TRUE(end) << end.error();
        EXPECT_EQ(end->at("data"), "");
        EXPECT_TRUE(end->at("done").as_bool());
    }
}

TEST_F(HttpPluginTest, StagesABodyInAFileUntilThePageReleasesIt) {
    auto rid = open("/big");
    ASSERT_TRUE(call("fetch_send", {{"rid", rid}}));
    // The cap equals the body's size, so this also pins that the limit is inclusive.
    auto staged = call("fetch_stage_body", {{"rid", rid}, {"maxBytes", big_size}});
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->at("bytes").to_number<std::uint64_t>(), big_size);
    std::string url(staged->at("url").as_string());
    ASSERT_TRUE(url.starts_with("/__fetched/")) << url;
    // 11 is the length of "/__fetched/"; what follows is the name that the lookup takes.
    auto file = shell::plugins::staged_body(url.substr(11));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), cache / "tv.plim.desktop" / "fetched");
    // The mask drops bits outside the permission set, leaving a comparison with read and write for
    // the owner only.
    EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(*file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(body.size(), big_size);
    for (std::size_t i = 0; i < body.size(); i += 4099) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;

    // Release goes by request id, not by address, and must remove both the lookup entry and the
    // file on disk.
    ASSERT_TRUE(testplugin::call_sync(*plugin, "fetch_cancel_body", {{"rid", rid}}));
    EXPECT_FALSE(shell::plugins::staged_body(url.substr(11)));
    EXPECT_FALSE(std::filesystem::exists(*file));
}

TEST_F(HttpPluginTest, RefusesToStageMoreThanTheCapAndLeavesNoFile) {
    auto rid = open("/big");
    ASSERT_TRUE(call("fetch_send", {{"rid", rid}}));
    auto staged = call("fetch_stage_body", {{"rid", rid}, {"maxBytes", 1'000'000}});
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().starts_with("TOO_LARGE:")) << staged.error();
    auto dir = cache / "tv.plim.desktop" / "fetched";
    // Either state is fine, as the directory may have been made before the refusal. The suite
    // shares it, so a test that stages a body has to release it as well.
    EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
    // A failed staging ends the request; the page cannot fall back to reading the same body in
    // pieces.
    EXPECT_FALSE(call("fetch_read_body", {{"rid", rid}}));

    // Staging needs a request that was sent, even when the body would fit under the cap.
    auto unsent = open("/small");
    EXPECT_FALSE(call("fetch_stage_body", {{"rid", unsent}, {"maxBytes", 100}}));
    EXPECT_FALSE(call("fetch_stage_body", {{"rid", rid}}));
}

}  // namespace
