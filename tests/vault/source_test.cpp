#include "vault/source.hpp"

#include <fmt/format.h>

#include "support.hpp"

namespace vault {
namespace {

ResponseInfo response(long status, std::optional<std::string> etag, std::optional<std::string> modified,
                      std::optional<std::uint64_t> length, std::optional<std::string> range = std::nullopt) {
    ResponseInfo r;
    r.status = status;
    r.etag = std::move(etag);
    r.last_modified = std::move(modified);
    r.content_length = length;
    r.content_range = std::move(range);
    return r;
}

TEST(SourceFingerprint, FirstAndResumedAnswersOfOneSourceAgree) {
    const char* lm = "Wed, 21 Oct 2026 07:28:00 GMT";
    auto first = source_fingerprint(response(200, "\"v1\"", lm, 3'000'000));
    EXPECT_EQ(first, fmt::format("\"v1\"|{}|3000000", lm));
    auto resumed = source_fingerprint(response(206, "\"v1\"", lm, 902'848, "bytes 2097152-2999999/3000000"));
    EXPECT_EQ(resumed, first);
    EXPECT_EQ(source_fingerprint(response(206, std::nullopt, std::nullopt, 10, "bytes 0-9/*")), "||");
    EXPECT_EQ(source_fingerprint(response(200, "caf\xc3\xa9", "x\ny", std::nullopt)), "||");
    EXPECT_EQ(source_fingerprint(response(200, "a\tb", std::nullopt, 0)), "a\tb||0");
}

TEST(SourceFingerprint, SameSourceTable) {
    struct Case {
        const char* stored;
        const char* now;
        bool same;
    } cases[] = {
        {"\"v1\"|Mon|3000000", "\"v1\"|Mon|3000000", true},
        {"\"v1\"|Mon|3000000", "\"v2\"|Mon|3000000", false},  // ETag changed
        {"\"v1\"|Mon|3000000", "\"v1\"|Tue|3000000", false},  // Last-Modified changed
        {"\"v1\"|Mon|3000000", "\"v1\"|Mon|3000001", false},  // size changed
        {"|Mon|3000000", "\"v1\"|Mon|3000000", true},          // empty matches
        {"\"v1\"||", "\"v1\"|Mon|3000000", true},
        {"||", "a|b|c", true},
        {"a|b", "a|b|c", true},  // the shorter list ends the walk
        {"", "x|y|z", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_source(c.stored, c.now), c.same) << c.stored << " vs " << c.now;
        EXPECT_EQ(same_source(c.now, c.stored), c.same) << c.now << " vs " << c.stored;
    }
}

TEST(SourcePlaylist, ByContentTypeOrFinalPath) {
    struct Case {
        std::optional<std::string> type;
        const char* url;
        bool playlist;
    } cases[] = {
        {"application/vnd.apple.mpegurl", "https://h/v", true},
        {"Audio/X-MpegURL; charset=utf-8", "https://h/v", true},
        {"application/dash+xml", "https://h/v", true},
        {"video/mp4", "https://h/film.mp4", false},
        {std::nullopt, "https://h/a/INDEX.M3U8?t=1", true},
        {std::nullopt, "https://h/list.m3u", true},
        {std::nullopt, "https://h/manifest.mpd", true},
        {std::nullopt, "https://h/film.mp4?x=.m3u8", false},
        {"video/mp4\x01mpegurl", "https://h/film.mp4", false},  // not text: ignored
    };
    for (const auto& c : cases) {
        ResponseInfo r;
        r.content_type = c.type;
        r.final_url = c.url;
        EXPECT_EQ(is_playlist(r), c.playlist) << c.url;
    }
    EXPECT_TRUE(looks_like_playlist_url("https://h/x/Index.M3U8?token=abc#t"));
    EXPECT_TRUE(looks_like_playlist_url("https://h/x.m3u8"));
    EXPECT_FALSE(looks_like_playlist_url("https://h/x.m3u"));
    EXPECT_FALSE(looks_like_playlist_url("https://h/x.mpd"));
    EXPECT_FALSE(looks_like_playlist_url("https://h/x.mp4?list=.m3u8"));
}

TEST(SourceConnectionLimit, StatusesAndBodies) {
    struct Case {
        long status;
        const char* body;
        bool limit;
    } cases[] = {
        {429, "", true}, {458, "anything", true}, {509, "", true},
        {403, "Too Many Connections", true}, {403, "error: MAX CONNECTIONS reached", true},
        {403, "account connection limit", true}, {403, "forbidden", false}, {404, "too many connections", false},
        {503, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_connection_limit(c.status, c.body), c.limit) << c.status << " " << c.body;
}

TEST(SourceFailureReason, Table) {
    struct Case {
        Failure failure;
        const char* reason;
    } cases[] = {
        {Failure::fatal("DISK_FULL"), "disk"},
        {Failure::fatal("No space left on device (os error 28)"), "disk"},
        {Failure::fatal("cannot open the download file: No space left on device (os error 28)"), "disk"},
        {Failure::fatal("... (os error 112)"), "disk"},
        {Failure::answered(502, Failure::Kind::transient), "network"},
        {Failure::answered(503, Failure::Kind::transient), "network"},
        {Failure::answered(408, Failure::Kind::transient), "network"},
        {Failure::answered(404, Failure::Kind::fatal), "unavailable"},
        {Failure::answered(404, Failure::Kind::transient), "unavailable"},
        {Failure::answered(403, Failure::Kind::fatal), "unavailable"},
        {Failure::fatal("PLAYLIST_NOT_A_FILE"), "unavailable"},
        {Failure::fatal("cannot open the download file: Permission denied (os error 13)"), "other"},
        {Failure::fatal("truncated container"), "other"},
        {Failure::transient("cannot reach the server: Couldn't connect to server"), "other"},
        {Failure::transient("the server answered 503 in a log line"), "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_reason(c.failure), c.reason) << c.failure.text;
    EXPECT_EQ(Failure::answered(503, Failure::Kind::transient).text, "the server answered 503");
}

TEST(SourceChecks, SpaceAndHosts) {
    EXPECT_FALSE(check_space(1'000'000, 1'000'001));
    EXPECT_EQ(check_space(1'000'000, 1'000'001).error(), "DISK_FULL");
    EXPECT_TRUE(check_space(1'000'000, 1'000'000));
    EXPECT_TRUE(check_space(std::nullopt, UINT64_MAX));
    EXPECT_EQ(url_host("https://user:secret@Media.Example:8443/live/user/pass/1.ts?token=x"), "https://media.example");
    EXPECT_EQ(url_host("not an address"), "?");
    EXPECT_EQ(url_host("http://127.0.0.1:9/x"), "http://127.0.0.1");
}

}  // namespace
}  // namespace vault
