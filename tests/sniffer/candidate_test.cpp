/*
 * Checks how a JSON report of sniffed streams becomes a list of candidates, and what the error
 * says when it does not. A candidate may be an object with named fields or an array holding URL,
 * user agent and referer in that order. One bad element fails the whole report.
 */
#include "sniffer/candidate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sniffer::read_candidates;

TEST(ReadCandidates, ObjectAndArrayFormsWithOptionalFields) {
    // White space around the array is fine, and so is the unknown field `extra`: the repeated
    // `url` inside it does not count as a duplicate of the candidate's own.
    auto r = read_candidates(R"( [
        {"url":"https://a/x.m3u8","userAgent":"UA","referer":"https://a/","extra":{"url":1,"url":2}},
        {"url":"https://b/y.mpd","userAgent":null},
        ["https://c/z.m3u8"],
        ["https://d/w.m3u8", "UA2"],
        ["https://e/v.m3u8", null, "https://e/"]
    ]  )");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ((*r)[0].url, "https://a/x.m3u8");
    EXPECT_EQ((*r)[0].user_agent, "UA");
    EXPECT_EQ((*r)[0].referer, "https://a/");
    // A null and a missing field both read as no value.
    EXPECT_EQ((*r)[1].user_agent, std::nullopt);
    EXPECT_EQ((*r)[1].referer, std::nullopt);
    EXPECT_EQ((*r)[2].url, "https://c/z.m3u8");
    EXPECT_EQ((*r)[3].user_agent, "UA2");
    EXPECT_EQ((*r)[3].referer, std::nullopt);
    // A null holds the second place, so that a referer can be given without a user agent.
    EXPECT_EQ((*r)[4].user_agent, std::nullopt);
    EXPECT_EQ((*r)[4].referer, "https://e/");

    auto empty = read_candidates("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ReadCandidates, RefusalsNameTheProblem) {
    struct Case {
        const char* json;
        const char* message_part;
    };
    // Arrays need one to three elements, hence the refusals of 0 and 4. A repeated field is
    // refused even when its second value is null.
    const Case cases[] = {
        {R"([{"userAgent":"x"}])", "missing field `url`"},
        {R"([{"url":"a","url":"b"}])", "duplicate field `url`"},
        {R"([{"url":"a","referer":"r","referer":null}])", "duplicate field `referer`"},
        {R"([[]])", "struct SniffedCandidate with 3 elements"},
        {R"([["a","b","c","d"]])", "invalid length 4"},
        {R"([5])", "struct SniffedCandidate"},
        {R"(["https://a/x.m3u8"])", "struct SniffedCandidate"},
        {R"([null])", "struct SniffedCandidate"},
        {R"([{"url":5}])", "integer `5`"},
        {R"([{"url":"a","userAgent":true}])", "boolean `true`"},
        {R"([[1]])", "expected a string"},
        {R"({"url":"a"})", "expected a sequence"},
        {R"("text")", "expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = read_candidates(c.json);
        ASSERT_FALSE(r);
        // Only a part of the message is compared, so the wording around it may vary.
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
    }
    // Syntax errors and anything but white space after the array come from the JSON reader.
    for (const char* bad : {"[", "[] x", "[{\"url\":}]", "", "[] []"}) {
        SCOPED_TRACE(bad);
        auto r = read_candidates(bad);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
    }
}

}  // namespace
