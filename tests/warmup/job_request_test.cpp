/*
 * Covers what a warm-up job needs before and around its downloads: reading the job specification
 * from JSON, naming staged files, comparing URL origins, clearing old staging folders and making
 * job ids. Most tests run a table of inputs against one function and compare the results. Only the
 * sweep test touches the disk, under a temporary root whose name contains a fresh job id.
 */
#include "warmup/commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>

#include "warmup/job.hpp"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

TEST(ReadJobSpec, ObjectAndArrayForms) {
    // Each record may be an object with named fields or an array with the same fields by position,
    // and the two forms mix: the first kind is an object and the second an array inside the same
    // job. The unknown key "ignored" is skipped.
    auto spec = warmup::read_job_spec(json::parse(R"({
        "playlistId": "pl-1", "force": true, "timeoutMs": 45000, "ignored": [1,2],
        "kinds": [
          {"kind": "vod", "steps": [
            {"name": "categories", "emitBytes": false, "candidates": [
              {"url": "http://a/1", "authorization": "Basic x", "userAgent": "UA", "mirrorIndex": 4},
              {"url": "http://b/1", "mirrorIndex": 5}
            ]}]},
          ["live", [["streams", true, [["http://c/2", null, "UA2", 4294967295]]]]]
        ]})"));
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->playlist_id, "pl-1");
    EXPECT_TRUE(spec->force);
    EXPECT_EQ(spec->timeout_ms, 45000u);
    ASSERT_EQ(spec->kinds.size(), 2u);
    const auto& c = spec->kinds[0].steps[0].candidates;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].authorization, "Basic x");
    EXPECT_EQ(c[0].user_agent, "UA");
    EXPECT_EQ(c[0].mirror_index, 4u);
    // Optional fields left out of an object read as absent, just as null does in the array form.
    EXPECT_EQ(c[1].authorization, std::nullopt);
    EXPECT_EQ(c[1].user_agent, std::nullopt);
    EXPECT_EQ(spec->kinds[1].kind, "live");
    EXPECT_TRUE(spec->kinds[1].steps[0].emit_bytes);
    // The largest 32-bit value is accepted; one more is refused in the table of the next test.
    EXPECT_EQ(spec->kinds[1].steps[0].candidates[0].mirror_index, 4294967295u);

    // A timeout of 0 and an empty list of kinds are both valid; the reader puts no lower limit on
    // either.
    auto empty = warmup::read_job_spec(json::parse(R"(["p", false, 0, []])"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->kinds.empty());
}

TEST(ReadJobSpec, RefusalsNameTheRecordOrTheField) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each row spoils one thing in an otherwise valid job, at the job, kind, step or candidate
    // level. In array form even optional fields need their place: the last row has three elements,
    // and null would be needed for an absent one.
    const Case cases[] = {
        {R"({"force":false,"timeoutMs":1,"kinds":[]})", "missing field `playlistId`"},
        {R"({"playlistId":"p","timeoutMs":1,"kinds":[]})", "missing field `force`"},
        {R"({"playlistId":"p","force":false,"kinds":[]})", "missing field `timeoutMs`"},
        {R"({"playlistId":"p","force":false,"timeoutMs":1})", "missing field `kinds`"},
        {R"({"playlistId":"p","force":false,"timeoutMs":-1,"kinds":[]})", "invalid value: integer `-1`, expected u64"},
        {R"({"playlistId":"p","force":false,"timeoutMs":1.5,"kinds":[]})", "expected u64"},
        {R"({"playlistId":"p","force":"no","timeoutMs":1,"kinds":[]})", "expected a boolean"},
        {R"({"playlistId":7,"force":false,"timeoutMs":1,"kinds":[]})", "expected a string"},
        {R"({"playlistId":"p","force":false,"timeoutMs":1,"kinds":{}})", "expected a sequence"},
        {R"(["p", false, 1])", "invalid length 3, expected struct WarmupJobSpec with 4 elements"},
        {R"("spec")", "expected struct WarmupJobSpec"},
        {R"(["p",false,1,[{"kind":"radio","steps":[]}]])", "unknown variant `radio`, expected one of `live`, `vod`, `series`"},
        {R"(["p",false,1,[{"kind":"vod"}]])", "missing field `steps`"},
        {R"(["p",false,1,[5]])", "expected struct WarmupKindSpec"},
        {R"(["p",false,1,[["vod",[{"name":"s","candidates":[]}]]]])", "missing field `emitBytes`"},
        {R"(["p",false,1,[["vod",[["s",true]]]]])", "expected struct WarmupStepSpec with 3 elements"},
        {R"(["p",false,1,[["vod",[["s",true,[{"url":"u"}]]]]]])", "missing field `mirrorIndex`"},
        {R"(["p",false,1,[["vod",[["s",true,[{"mirrorIndex":0}]]]]]])", "missing field `url`"},
        {R"(["p",false,1,[["vod",[["s",true,[{"url":"u","mirrorIndex":4294967296}]]]]]])", "expected u32"},
        {R"(["p",false,1,[["vod",[["s",true,[{"url":"u","mirrorIndex":0,"userAgent":3}]]]]]])", "expected a string"},
        {R"(["p",false,1,[["vod",[["s",true,[["u",null,null]]]]]]])", "struct WarmupRequestSpec with 4 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = warmup::read_job_spec(json::parse(c.json));
        ASSERT_FALSE(r);
        // Only a fragment is looked for, so the full error text may say more around it.
        EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
    }
}

TEST(StagedFileName, LowerCasesAndDashesEveryOtherCodePoint) {
    struct Case {
        const char* kind;
        const char* step;
        const char* name;
    };
    // Dashes are not merged: "../../" gives six, after the one that joins kind and step. Digits
    // stay as they are. The film emoji is followed by a separate "b" literal because the hex
    // escape would otherwise swallow that letter.
    const Case cases[] = {
        {"vod", "categories", "vod-categories.dat"},
        {"live", "Top 10!", "live-top-10-.dat"},
        {"series", "S\xC3\xA9ries", "series-s-ries.dat"},          // é: one code point, one dash
        {"vod", "a\xF0\x9F\x8E\xAC" "b", "vod-a-b.dat"},            // a four-byte code point
        {"live", "../../etc/passwd", "live-------etc-passwd.dat"},  // no path can escape the folder
        {"vod", "", "vod-.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(warmup::staged_file_name(c.kind, c.step), c.name);
}

TEST(IsSameOrigin, SchemeHostAndEffectivePort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // A missing port is filled in from the scheme where a default is known; "x-custom" has none,
    // so no port differs from port 1. Host case is ignored. Text that doesn't parse as an absolute
    // URL matches nothing, not even itself.
    const Case cases[] = {
        {"http://a.test/x", "http://a.test:80/y?z", true},
        {"https://a.test/", "https://a.test:443/", true},
        {"ws://a.test/", "ws://a.test:80/", true},
        {"wss://a.test/", "wss://a.test:443/", true},
        {"ftp://a.test/", "ftp://a.test:21/", true},
        {"http://a.test/", "https://a.test/", false},
        {"http://a.test/", "http://b.test/", false},
        {"http://a.test:8080/", "http://a.test/", false},
        {"http://A.TEST/", "http://a.test/", true},
        {"x-custom://h:1/", "x-custom://h:1/", true},
        {"x-custom://h/", "x-custom://h:1/", false},
        {"mailto:a@b", "mailto:c@d", true},  // neither has a host
        {"/relative", "/relative", false},
        {"http://a.test/", "not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(warmup::is_same_origin(c.a, c.b), c.same);
    }
}

TEST(SweepForeignStagingDirs, KeepsNamedDirsPlainFilesAndOddNames) {
    // The generated id keeps runs at the same time from sharing a folder.
    auto root = fs::temp_directory_path() / ("warmup-sweep-" + warmup::generate_job_id());
    fs::create_directories(root / "old" / "deep");
    fs::create_directories(root / "keep1");
    fs::create_directories(root / "keep2");
    // This name is not valid UTF-8. It is absent from the keep list, yet the sweep must leave it
    // alone.
    fs::create_directories(root / "bad\xff" "name");
    std::ofstream(root / "old" / "deep" / "f.dat") << "x";
    std::ofstream(root / "plain.txt") << "x";
    auto outside = root / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "precious") << "x";
    // The link leads to a folder that is itself on the keep list, so "precious" could be lost only
    // if the sweep followed the link. The link's own name is not listed, and it must survive
    // because it is no real directory.
    fs::create_directory_symlink(outside, root / "link");

    warmup::sweep_foreign_staging_dirs(root, {"keep1", "keep2", "outside"});
    // The folder holds a nested directory with a file, so the removal has to be recursive.
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_TRUE(fs::exists(root / "keep1"));
    EXPECT_TRUE(fs::exists(root / "keep2"));
    EXPECT_TRUE(fs::exists(root / "bad\xff" "name"));
    EXPECT_TRUE(fs::exists(root / "plain.txt"));
    EXPECT_TRUE(fs::exists(outside / "precious"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    // A missing root is no failure.
    warmup::sweep_foreign_staging_dirs(root / "missing", {});
    fs::remove_all(root);
}

// Length and alphabet are checked apart, since an id of the right length could still hold
// upper-case digits. The sweep test depends on ids being new for each call to get a root of its
// own.
TEST(JobId, ThirtyTwoLowerHexDigitsEachTimeNew) {
    auto a = warmup::generate_job_id();
    auto b = warmup::generate_job_id();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
