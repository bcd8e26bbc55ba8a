#include <boost/json/parse.hpp>

#include "harness.hpp"
#include "vault/commands.hpp"
#include "vault/device_key.hpp"
#include "vault/jobs.hpp"
#include "vault/vault_dir.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;

TEST(StartSpecReader, ObjectsArraysAndTheirFaults) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({"id":"vod-1","url":"https://h/f.mp4"})", nullptr},
        {R"({"id":"vod-1","url":"u","userAgent":null,"freeBytes":null,"extra":[1]})", nullptr},
        {R"({"id":"vod-1","url":"u","userAgent":"UA","freeBytes":18446744073709551615})", nullptr},
        {R"(["vod-1","u",null,5])", nullptr},
        {R"({"url":"u"})", "missing field `id`"},
        {R"({"id":"x"})", "missing field `url`"},
        {R"({"id":"x","url":5})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"x","url":"u","freeBytes":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":"x","url":"u","freeBytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":"x","url":"u","userAgent":false})", "invalid type: boolean `false`, expected a string"},
        {R"(["vod-1","u",null])", "invalid length 3, expected 4 elements"},
        {R"("vod-1")", "invalid type: string \"vod-1\", expected struct StartSpec"},
    };
    for (const auto& c : cases) {
        auto spec = read_start_spec(boost::json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(spec) << c.json << ": " << spec.error();
        } else {
            ASSERT_FALSE(spec) << c.json;
            EXPECT_EQ(spec.error(), c.error) << c.json;
        }
    }
    auto full = read_start_spec(boost::json::parse(R"(["ep-7_x","https://h/a.mp4","Agent",1000])"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "ep-7_x");
    EXPECT_EQ(full->user_agent, "Agent");
    EXPECT_EQ(full->free_bytes, 1000u);
}

TEST(StartCommand, ARefusedStartLeavesNoTrace) {
    test::without_session_bus();
    test::DataHome home;
    device_keys().forget();
    test::EventLog events;
    for (const std::string& id : std::vector<std::string>{"", std::string(65, 'a'), "a b", "a/b", "a.b", "../x", "caf\xc3\xa9"}) {
        auto r = test::on_runtime(vault_start(StartSpec{id, "http://127.0.0.1:9/x.mp4", std::nullopt, std::nullopt}));
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "invalid download id");
    }
    for (const std::string& id : std::vector<std::string>{"vod-1234", "ep-7_x", std::string(64, 'z')}) {
        EXPECT_TRUE(is_valid_id(id)) << id;
    }
    // The key is unavailable: nothing registered, no marker, no event.
    fs::create_directories(home.vault());
    test::write_text(home.vault() / "device.key.in-store", "");
    auto r = test::on_runtime(vault_start(StartSpec{"vod-1", "http://127.0.0.1:9/x.mp4", std::nullopt, std::nullopt}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("the password store is unavailable: ", 0), 0u) << r.error();
    EXPECT_TRUE(events.all().empty());
    EXPECT_FALSE(fs::exists(home.vault() / "downloading"));
    EXPECT_FALSE(fs::exists(home.vault() / "vod-1.plim"));
    auto& reg = jobs::registry();
    std::lock_guard lock(reg.mu);
    EXPECT_TRUE(reg.jobs.empty());
    device_keys().forget();
}

}  // namespace
}  // namespace vault
