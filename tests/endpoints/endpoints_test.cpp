/*
 * Checks that masked bytes turn back into their text, that the stored table has the expected keys
 * in order, and that the script built from it is sorted and escaped. mask() prepares the input:
 * XOR with the same keystream undoes itself, so unmask(mask(s)) must give s again.
 */
#include "endpoints/endpoints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> mask(std::string_view text) {
    std::vector<std::uint8_t> out;
    // The key byte depends on the position alone. Going through unsigned char keeps bytes above
    // 0x7f from being sign-extended.
    for (std::size_t i = 0; i < text.size(); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(text[i]) ^ endpoints::keystream(i)));
    return out;
}

TEST(Unmask, RebuildsValuesByteForByte) {
    for (std::string_view s : {"", "http://127.0.0.2:8470", "/api", "مرحبا \"quoted\" back\\slash"}) {
        auto m = mask(s);
        EXPECT_EQ(endpoints::unmask(m), s);
        EXPECT_EQ(m.size(), s.size());
    }
}

TEST(Unmask, InvalidUtf8BecomesEmpty) {
    // \xff occurs nowhere in UTF-8, and a\xc3 breaks off inside a two-byte sequence. The valid "a"
    // before it is not kept either.
    for (std::string_view bad : {std::string_view("\xff", 1), std::string_view("a\xc3", 2),
                                 std::string_view("\xed\xa0\x80", 3),  // a surrogate
                                 std::string_view("\xc0\xaf", 2)}) {    // overlong
        EXPECT_EQ(endpoints::unmask(mask(bad)), "");
    }
}

TEST(StoredTable, HoldsTheNineEndpointsAndTheFeed) {
    std::vector<std::string> keys;
    for (const auto& s : endpoints::stored_values()) keys.emplace_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"edge", "api", "app", "people", "qzApi", "qzEpg", "denyHeader", "site",
                                              "minVersion", "updateFeed"}));
    for (const auto& s : endpoints::stored_values()) EXPECT_FALSE(endpoints::unmask(s.masked).empty()) << s.key;
    EXPECT_TRUE(endpoints::update_feed().starts_with("https://"));
}

TEST(EndpointScript, SortsKeysAndEscapesValues) {
    auto script = endpoints::endpoint_script({{"site", "s"}, {"edge", "he said \"hi\" \\ bye"}, {"api", "/ä"}});
    EXPECT_EQ(script, R"(window.__qzE = Object.freeze({"api":"/ä","edge":"he said \"hi\" \\ bye","site":"s"});)");
}

TEST(EndpointScript, CarriesTheNineKeysInByteOrder) {
    auto script = endpoints::endpoint_script();
    std::vector<std::size_t> at;
    for (auto key : {"\"api\"", "\"app\"", "\"denyHeader\"", "\"edge\"", "\"minVersion\"", "\"people\"", "\"qzApi\"",
                     "\"qzEpg\"", "\"site\""}) {
        // The quotes belong to the search text, so a key is not found inside a longer one.
        auto pos = script.find(key);
        ASSERT_NE(pos, std::string::npos) << key;
        at.push_back(pos);
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // updateFeed is in the stored table but must stay out of the script.
    EXPECT_EQ(script.find("updateFeed"), std::string::npos);
    EXPECT_TRUE(script.starts_with("window.__qzE = Object.freeze({"));
    EXPECT_TRUE(script.ends_with("});"));
}

}  // namespace
