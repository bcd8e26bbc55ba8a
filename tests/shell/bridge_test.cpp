/*
 * Feeds JSON text and a fixed key to the bridge parser and checks both outcomes: a request that
 * carries the key yields a command name and an argument object, anything else yields an error
 * text. The tests share only that constant key, so they can run in any order.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* key = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessage, CarriesNameAndArgumentsWithTheWindowKey) {
    auto m = shell::parse_bridge_message(R"({"key":"0123456789abcdef0123456789abcdef","cmd":"vault_hold","args":{"seconds":5}})", key);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->name, "vault_hold");
    EXPECT_EQ(m->args.at("seconds").as_int64(), 5);
}

// The third case has a key that differs from the right one in its last digit only, so comparing a
// prefix or the length would wrongly let it through.
TEST(BridgeMessage, RefusesWhatIsNotAWellFormedRequestWithTheKey) {
    struct Case {
        const char* text;
        // A fragment that must occur in the error, not the whole message.
        const char* error;
    } cases[] = {
        {R"({"cmd":"vault_list","args":{}})", "page key"},
        {R"({"key":"","cmd":"vault_list"})", "page key"},
        {R"({"key":"0123456789abcdef0123456789abcdee","cmd":"vault_list"})", "page key"},
        {R"({"key":1,"cmd":"vault_list"})", "page key"},
        {R"({"key":"0123456789abcdef0123456789abcdef"})", "malformed"},
        {R"({"key":"0123456789abcdef0123456789abcdef","cmd":7})", "malformed"},
        {R"({"key":"0123456789abcdef0123456789abcdef","cmd":"x","args":[1]})", "must be an object"},
        {"not json", "malformed"},
        {"[]", "malformed"},
    };
    for (const auto& c : cases) {
        auto m = shell::parse_bridge_message(c.text, key);
        ASSERT_FALSE(m) << c.text;
        EXPECT_NE(m.error().find(c.error), std::string::npos) << c.text << " → " << m.error();
        // The word is required whichever check refused the text.
        EXPECT_NE(m.error().find("invoke"), std::string::npos) << c.text;
    }
}

TEST(BridgeMessage, NullOrAbsentArgumentsAreAnEmptyObject) {
    for (auto text : {R"({"key":"0123456789abcdef0123456789abcdef","cmd":"vault_list"})",
                      R"({"key":"0123456789abcdef0123456789abcdef","cmd":"vault_list","args":null})"}) {
        auto m = shell::parse_bridge_message(text, key);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->args.empty());
    }
}

}  // namespace
