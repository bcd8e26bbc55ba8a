/*
 * Tests the parts of the updater that need no network: version parsing and order, placeholders in
 * the feed address, the reading of a feed answer and the progress events of a download. A feed
 * answer has three outcomes, an error, no update, or an offer with its package address, and the
 * tests keep them apart. The cases are mostly tables, and the feed tests share one running version
 * and one platform.
 */
#include "updater/feed.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "updater/progress.hpp"

using namespace updater;
namespace json = boost::json;

// The table covers the less obvious rules. A leading v and build metadata after the plus sign
// don't count, numeric parts compare as numbers so that beta.2 comes before beta.10, a number
// ranks below a word, and a shorter pre-release ranks below a longer one that begins the same way.
TEST(Versions, PrecedenceFollowsSemver) {
    auto v = [](const char* s) {
        auto p = parse_version(s);
        EXPECT_TRUE(p) << s;
        return *p;
    };
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"1.8.0", "1.8.0", 0},           {"v1.8.0", "1.8.0", 0},          {"1.8.0+abc", "1.8.0+def", 0},
        {"1.8.0-rc.1", "1.8.0", -1},     {"1.8.0-beta.2", "1.8.0-beta.10", -1}, {"1.8.0-beta", "1.8.0-beta.1", -1},
        {"1.8.0-1", "1.8.0-alpha", -1},  {"1.8.0-alpha", "1.8.0-beta", -1},     {"1.9.0", "1.10.0", -1},
        {"2.0.0", "1.99.99", 1},         {"1.8.1", "1.8.0", 1},                {"1.8.0-rc.2", "1.8.0-rc.1", 1},
    };
    for (const auto& c : cases) {
        auto r = compare(v(c.a), v(c.b));
        // compare gives an ordering and not a number, so its sign is reduced to -1, 0 or 1 for the
        // table.
        int got = r < 0 ? -1 : r > 0 ? 1 : 0;
        EXPECT_EQ(got, c.expected) << c.a << " vs " << c.b;
    }
    // All three numbers are required, leading zeros are refused in the numbers and in numeric
    // pre-release parts, and no part after a dash, dot or plus sign may be empty.
    for (const char* bad : {"1.8", "1", "", "1.8.0.1", "01.8.0", "1.8.0-", "1.8.0-01", "1.8.x", "1.8.0-a..b", "1.8.0+", "x1.8.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(FeedAddress, PlaceholdersAreFilledAlsoWhenEncoded) {
    Platform p{"linux", "x86_64", "appimage"};
    EXPECT_EQ(expand_feed_url("https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "1.8.0", p),
              "https://u.example/linux/x86_64/1.8.0?b=appimage");
    // URL handling may have turned the braces into %7B and %7D, so the encoded form has to work
    // too, with hex digits in either case.
    EXPECT_EQ(expand_feed_url("https://u.example/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d/latest.json", "1.8.0", p),
              "https://u.example/linux-x86_64/latest.json");
    EXPECT_EQ(expand_feed_url("https://u.example/latest.json", "1.8.0", p), "https://u.example/latest.json");
}

namespace {
const Version current = *parse_version("1.8.0");
// The bundle type is deb, so feed entries can be looked up as linux-x86_64-deb first and then as
// linux-x86_64.
const Platform platform{"linux", "x86_64", "deb"};
}  // namespace

// An answer that offers nothing newer is a success without a value, not an error. That holds even
// when its platform list is empty, because the version is compared before a package entry is
// looked for.
TEST(FeedDocument, OfferedUpdatesAndTheirFields) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::optional<std::string> url;  // the offered package, none for no update
    } cases[] = {
        {"no content", 204, "", std::nullopt},
        {"same version", 200, R"({"version":"1.8.0","url":"https://x/a","signature":"s"})", std::nullopt},
        {"older version", 200, R"({"version":"1.7.9","url":"https://x/a","signature":"s"})", std::nullopt},
        {"pre-release of the running version", 200, R"({"version":"1.8.0-rc.1","url":"u","signature":"s"})", std::nullopt},
        {"direct entry", 200, R"({"version":"1.9.0","url":"https://x/direct","signature":"s"})", "https://x/direct"},
        {"name instead of version", 200, R"({"name":"v1.9.0","url":"https://x/n","signature":"s"})", "https://x/n"},
        {"platform with bundle preferred", 200,
         R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"},
             "linux-x86_64-deb":{"url":"https://x/deb","signature":"s"}}})",
         "https://x/deb"},
        {"platform without bundle", 200,
         R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"}}})", "https://x/plain"},
        {"not newer needs no entry", 200, R"({"version":"1.8.0","platforms":{}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = read_feed(c.status, c.body, current, platform);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // The outer result was checked just above, so this looks at the optional inside it, which
        // is empty when there is no update.
        ASSERT_EQ(r->has_value(), c.url.has_value()) << c.name;
        if (c.url) EXPECT_EQ((*r)->url, *c.url) << c.name;
    }
}

TEST(FeedDocument, NotesAndDateAreCarriedOrNull) {
    auto r = read_feed(200, R"({"version":"1.9.0","url":"u","signature":"s"})", current, platform);
    ASSERT_TRUE(r && *r);
    EXPECT_FALSE((*r)->notes);
    EXPECT_TRUE((*r)->pub_date.is_null());
    // The date is passed on as whatever JSON the feed holds, even an object, whereas notes must be
    // text.
    r = read_feed(200, R"({"version":"1.9.0","notes":"Fixes","pub_date":{"odd":1},"url":"u","signature":"s"})", current,
                  platform);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->notes, "Fixes");
    EXPECT_EQ(json::serialize((*r)->pub_date), R"({"odd":1})");
    EXPECT_EQ((*r)->raw.at("notes"), "Fixes");
}

// The status is judged before the body, so a 404 fails even though its body names a newer version.
// A package entry is looked up only after the version has been accepted.
TEST(FeedDocument, UnusableAnswersFailWithTheirReason) {
    struct Case {
        long status;
        std::string body, expected;
    } cases[] = {
        {500, "", "the update feed answered status 500"},
        {404, R"({"version":"9.0.0"})", "the update feed answered status 404"},
        {200, "<html>", "the update feed is not JSON"},
        {200, "[]", "the update feed is not a JSON object"},
        {200, R"({"notes":"x"})", "the update feed names no version"},
        {200, R"({"version":"1.9"})", "the update feed's version '1.9' is not a semantic version"},
        {200, R"({"version":"1.9.0","notes":5,"url":"u","signature":"s"})", "the update feed's notes are not text"},
        {200, R"({"version":"1.9.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the update feed has no package for linux-x86_64"},
        {200, R"({"version":"1.9.0","url":"u"})", "the update feed's package entry lacks its url or signature"},
    };
    for (const auto& c : cases) {
        auto r = read_feed(c.status, c.body, current, platform);
        ASSERT_FALSE(r) << c.body;
        // Only the beginning is compared, since a message may end with further detail.
        EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    }
}

// Pieces add up until at least 262,144 bytes have gathered, and then the whole sum is reported and
// counting starts again. With pieces of 100,000 the third one brings 300,000, hence two events for
// 600,000 bytes, while 200,000 bytes never reach the mark. Exactly 262,144 is enough, and without
// any piece only Finished is sent.
TEST(DownloadProgress, StartedProgressEveryQuarterMebibyteFinished) {
    struct Case {
        std::optional<std::uint64_t> length;
        std::uint64_t total, piece;
        std::vector<std::string> events;
    } cases[] = {
        {600'000, 600'000, 100'000,
         {R"({"event":"Started","data":{"contentLength":600000}})", R"({"event":"Progress","data":{"chunkLength":300000}})",
          R"({"event":"Progress","data":{"chunkLength":300000}})", R"({"event":"Finished"})"}},
        {200'000, 200'000, 100'000, {R"({"event":"Started","data":{"contentLength":200000}})", R"({"event":"Finished"})"}},
        {std::nullopt, 262'144, 262'144,
         {R"({"event":"Started","data":{"contentLength":null}})", R"({"event":"Progress","data":{"chunkLength":262144}})",
          R"({"event":"Finished"})"}},
        {0, 0, 1, {R"({"event":"Finished"})"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        DownloadProgress p(c.length, [&](json::value v) { got.push_back(json::serialize(v)); });
        // The last piece is cut to what remains, so the pieces add up to the total even when it is
        // not a multiple of the piece size.
        for (std::uint64_t sent = 0; sent < c.total; sent += c.piece) p.piece(std::min(c.piece, c.total - sent));
        p.finished();
        EXPECT_EQ(got, c.events);
    }
}
