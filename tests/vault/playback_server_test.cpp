// The local playback server over real sockets: vault_play, then raw HTTP/1.1 requests.
#include <fcntl.h>

#include <fmt/format.h>

#include "harness.hpp"
#include "vault/clock.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/index.hpp"
#include "vault/playback_server.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One vault for the whole suite: the server keeps the device key it started with.
class Playback : public ::testing::Test {
protected:
    // The order counts: the data home must exist before device_key() is asked, and forget() comes
    // between them so that no key held from earlier is used. Containers and indexes in this suite
    // are written with this key.
    static void SetUpTestSuite() {
        test::without_session_bus();
        home = new test::DataHome();
        device_keys().forget();
        key = *device_key();
        single = test::pattern(3'000'000, 21);
    }
    // The suite owns home through a raw pointer, so it is deleted here, after the keys are
    // forgotten.
    static void TearDownTestSuite() {
        device_keys().forget();
        delete home;
    }

    // A container and its index share the id and differ only in extension, "plim" and "idx".
    static fs::path path(const std::string& id, const char* ext = "plim") { return home->vault() / (id + "." + ext); }
    // With finished false the writer is dropped after absorb, with no tail flush and no finalise,
    // which is how a download still in progress looks to the server. O_TRUNC lets an id be written
    // again. The ASSERT macros return from this helper only, so the calling test goes on after a
    // failure here.
    static void container(const std::string& id, const std::vector<std::uint8_t>& data, bool finished = true) {
        auto f = io::File::open(path(id), O_RDWR | O_CREAT | O_TRUNC, 0644);
        auto w = Writer::create(std::move(*f), key);
        ASSERT_TRUE(w->absorb(data));
        if (finished) {
            ASSERT_TRUE(w->flush_tail());
            ASSERT_TRUE(w->finalise(data.size()));
        }
    }

    struct Play {
        std::uint16_t port = 0;
        std::string token, name;
    };
    static core::Result<Play> play(const std::string& id, const std::string& ext = "mp4") {
        auto r = test::on_runtime(vault_play(id, ext));
        if (!r) return core::fail(r.error());
        const std::string url(r->as_object().at("url").as_string());
        // http://127.0.0.1:{port}/{token}/{name}
        const std::string prefix = "http://127.0.0.1:";
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        auto slash = url.find('/', prefix.size());
        Play p;
        p.port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
        auto second = url.find('/', slash + 1);
        p.token = url.substr(slash + 1, second - slash - 1);
        p.name = url.substr(second + 1);
        return p;
    }
    // Both extra and host are raw header lines and must bring their own CRLF. Leaving host unset
    // sends the Host line that matches the port, while an empty string sends no Host at all. The
    // last argument tells raw_request that this is a HEAD, whose answer states a Content-Length
    // but has no body to read.
    static test::Response request(const Play& p, const std::string& method, const std::string& target,
                                  const std::string& extra = "", std::optional<std::string> host = std::nullopt) {
        const std::string h = host ? *host : fmt::format("Host: 127.0.0.1:{}\r\n", p.port);
        return test::raw_request(p.port, fmt::format("{} {} HTTP/1.1\r\n{}{}Connection: close\r\n\r\n", method, target, h, extra),
                                 method == "HEAD");
    }
    static test::Response get(const Play& p, const std::string& name, const std::string& extra = "") {
        return request(p, "GET", "/" + p.token + "/" + name, extra);
    }
    // Takes a count, not an inclusive last position as a Range header does: bytes 5-9 are slice(v,
    // 5, 5).
    static std::string slice(const std::vector<std::uint8_t>& v, std::size_t first, std::size_t count) {
        return std::string(v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(first + count));
    }

    // Static because SetUpTestSuite fills them before any fixture object exists; the tests share
    // them and must leave them as they are.
    static inline test::DataHome* home = nullptr;
    static inline Key key;
    static inline std::vector<std::uint8_t> single;
};

TEST_F(Playback, ServesASingleFileWithRangesAndTheDocumentedHeaders) {
    container("vod-1", single);
    auto p = play("vod-1");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->name, "stream.mp4");
    EXPECT_EQ(p->token.size(), 32u);

    auto whole = get(*p, p->name);
    EXPECT_EQ(whole.status, 200);
    // Guards the begin() + 4 below, which would run past the end if fewer headers came back.
    ASSERT_GE(whole.order.size(), 4u);
    // The order of these four headers is checked too, not only their values.
    EXPECT_EQ(std::vector<std::string>(whole.order.begin(), whole.order.begin() + 4),
              (std::vector<std::string>{"Content-Type", "Accept-Ranges", "Content-Length", "Content-Range"}));
    EXPECT_EQ(whole.header("content-type"), "video/mp4");
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.header("content-length"), "3000000");
    // Content-Range is sent even with a 200, when the whole file goes out.
    EXPECT_EQ(whole.header("content-range"), "bytes 0-2999999/3000000");
    EXPECT_EQ(test::sha256(whole.body), test::sha256(single));

    // The status depends on what the range resolves to: 206 for a part, 200 when it covers the
    // whole file, as "bytes=0-" does, and 416 when it cannot be parsed or met. An empty value is
    // still a range and gets 416, while one that is not text is treated as if no header had been
    // sent.
    struct Case {
        const char* range;
        int status;
        std::string content_range;
        std::size_t first, count;
    } cases[] = {
        {"bytes=1048570-1048585", 206, "bytes 1048570-1048585/3000000", 1'048'570, 16},
        {"bytes=2999999-", 206, "bytes 2999999-2999999/3000000", 2'999'999, 1},
        {"bytes=0-", 200, "bytes 0-2999999/3000000", 0, 3'000'000},
        {"  bytes= 5 - 9 ", 206, "bytes 5-9/3000000", 5, 5},
        {"bytes=2999990-9999999999", 206, "bytes 2999990-2999999/3000000", 2'999'990, 10},
        {"bytes=3000000-", 416, "bytes */3000000", 0, 0},
        {"bytes=-500", 416, "bytes */3000000", 0, 0},
        {"bytes=0-1,5-6", 416, "bytes */3000000", 0, 0},
        {"Bytes=0-1", 416, "bytes */3000000", 0, 0},
        {"", 416, "bytes */3000000", 0, 0},
        {"bytes=\x80-", 200, "bytes 0-2999999/3000000", 0, 3'000'000},  // not text: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = get(*p, p->name, fmt::format("Range: {}\r\n", c.range));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("content-range"), c.content_range);
        // A 416 has a count of 0 here, so its Content-Length must be 0 as well.
        EXPECT_EQ(r.header("content-length"), std::to_string(c.count));
        EXPECT_TRUE(r.complete);
        if (c.count) {
            EXPECT_TRUE(r.body == slice(single, c.first, c.count));
        }
    }

    // HEAD honours the range and reports the length GET would send, 10 for bytes 10-19, but no
    // body follows.
    auto head = request(*p, "HEAD", "/" + p->token + "/" + p->name, "Range: bytes=10-19\r\n");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("content-length"), "10");
    EXPECT_EQ(head.header("content-range"), "bytes 10-19/3000000");
    EXPECT_EQ(head.body, "");

    // Any name after the token: the same bytes, typed by the name.
    auto ts = get(*p, "other.ts", "Range: bytes=100-199\r\n");
    EXPECT_EQ(ts.header("content-type"), "video/mp2t");
    EXPECT_TRUE(ts.body == slice(single, 100, 100));
}

// Each row sends one request to the same small download. The Host must be the loopback address
// with the port, except for a preflight, which is answered even without one. A foreign Origin does
// not block a request; it only goes without the CORS headers.
TEST_F(Playback, HostTokenPathAndOriginRules) {
    container("vod-2", test::pattern(1000, 2));
    auto p = play("vod-2", "MKV");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "stream.MKV");
    const std::string own = "plim://localhost";
    // An empty body in a row means that the body is not compared, not that it must be empty.
    struct Case {
        const char* what;
        std::string method, target, extra;
        std::optional<std::string> host;
        int status;
        std::string body;
        bool cors;
    } cases[] = {
        {"served", "GET", "/" + p->token + "/stream.MKV", "", std::nullopt, 200, "", false},
        {"Host localhost", "GET", "/" + p->token + "/stream.MKV", "", fmt::format("Host: localhost:{}\r\n", p->port), 403, "forbidden", false},
        {"Host without port", "GET", "/" + p->token + "/stream.MKV", "", std::string("Host: 127.0.0.1\r\n"), 403, "forbidden", false},
        {"no Host", "GET", "/" + p->token + "/stream.MKV", "", std::string(""), 403, "forbidden", false},
        {"unknown token", "GET", "/" + std::string(32, 'a') + "/stream.MKV", "", std::nullopt, 404, "unknown session", false},
        {"percent-encoded name", "GET", "/" + p->token + "/stream%2EMKV", "", std::nullopt, 200, "", false},
        {"bad escape", "GET", "/" + p->token + "/%zz", "", std::nullopt, 400, "", false},
        {"escape to invalid UTF-8", "GET", "/" + p->token + "/%ff", "", std::nullopt, 400, "", false},
        {"outside the route", "GET", "/", "", std::nullopt, 404, "", false},
        {"token alone", "GET", "/" + p->token, "", std::nullopt, 404, "", false},
        {"another method", "POST", "/" + p->token + "/stream.MKV", "Content-Length: 0\r\n", std::nullopt, 405, "", false},
        {"own page origin", "GET", "/" + p->token + "/stream.MKV", "Origin: " + own + "\r\n", std::nullopt, 200, "", true},
        {"other origin, still served", "GET", "/" + p->token + "/stream.MKV", "Origin: https://evil.example\r\n", std::nullopt, 200, "", false},
        {"own origin on a refusal", "GET", "/" + std::string(32, 'b') + "/x", "Origin: http://plim.localhost\r\n", std::nullopt, 404, "unknown session", true},
        {"preflight, own origin", "OPTIONS", "/anything", "Origin: https://plim.localhost\r\n", std::string(""), 204, "", true},
        {"preflight, other origin", "OPTIONS", "/" + p->token + "/stream.MKV", "Origin: https://evil.example\r\n", std::nullopt, 204, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = request(*p, c.method, c.target, c.extra, c.host);
        EXPECT_EQ(r.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body);
        }
        // Sent on refusals as well, because the CORS headers differ by Origin and a cache must not
        // reuse one page's answer for another.
        EXPECT_EQ(r.header("vary"), "Origin");
        if (c.cors) {
            // Cuts the origin out of the header line: 8 characters for "Origin: " in front and 2
            // for the CRLF behind. This works only while a cors row has that single line in extra.
            auto origin = c.extra.substr(8, c.extra.size() - 10);
            EXPECT_EQ(r.header("access-control-allow-origin"), origin);
            EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD");
            EXPECT_EQ(r.header("access-control-allow-headers"), "Range");
            EXPECT_EQ(r.header("access-control-expose-headers"), "Content-Length, Content-Range, Accept-Ranges");
        } else {
            EXPECT_FALSE(r.headers.contains("access-control-allow-origin"));
        }
        // The percent-encoded row passes here only if the name is decoded before its type is
        // chosen.
        if (c.status == 200) {
            EXPECT_EQ(r.header("content-type"), "video/x-matroska");
        }
    }
}

TEST_F(Playback, WhatPlayAnswersForEachKindOfDownload) {
    container("vod-part", test::pattern(2'500'000), false);
    // This container is finalised, but its index never has complete set, and that alone makes play
    // answer that the download is not finished.
    container("ep-open", test::pattern(10));
    HlsIndex open;
    open.entries["master.m3u8"] = {0, 10};
    ASSERT_TRUE(write_index(path("ep-open", "idx"), key, open));
    container("vod-cut", test::pattern(3'000'000));
    // One byte short is enough: play itself reports the damage, before any URL is handed out.
    fs::resize_file(path("vod-cut"), fs::file_size(path("vod-cut")) - 1);
    test::write_text(path("junk"), "0123456789");
    struct Case {
        const char* id;
        const char* ext;
        std::string answer;  // an error sentence, or the entry name of the URL
    } cases[] = {
        {"../x", "mp4", "invalid download id"},
        {"vod-absent", "mp4", "this download is not on the device"},
        {"junk", "mp4", "truncated container"},
        {"ep-open", "mp4", "this download is not finished"},
        {"vod-cut", "mp4", "this download is damaged"},
        {"vod-part", "m?v", "stream.mp4"},
        {"vod-part", "", "stream.mp4"},
        {"vod-part", "webm", "stream.webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto p = play(c.id, c.ext);
        // An answer that starts with "stream." is an entry name, so play must succeed; any other
        // is the exact error. The successful rows all use the unfinished vod-part: it gets a
        // session and a URL, but a request for its bytes is answered 404 until the download is
        // done.
        if (c.answer.rfind("stream.", 0) == 0) {
            ASSERT_TRUE(p) << p.error();
            EXPECT_EQ(p->name, c.answer);
            auto r = get(*p, p->name);
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.body, "still downloading");
        } else {
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error(), c.answer);
        }
    }
}

// Index entries are pairs of offset and length into one container, and a Range counts from the
// start of the entry. Bytes 100-199 of v/0.ts, stored at 5,000,000, are therefore container bytes
// 5,000,100 to 5,000,199. The mkv extension passed to play has no effect, since a segmented
// download opens at master.m3u8.
TEST_F(Playback, ASegmentedDownloadServesItsEntries) {
    auto data = test::pattern(5'700'000, 5);
    container("ep-7", data);
    HlsIndex idx;
    idx.entries["master.m3u8"] = {0, 400};
    idx.entries["v/index.m3u8"] = {400, 100};
    idx.entries["v/0.ts"] = {5'000'000, 700'000};
    idx.entries["s0/empty.vtt"] = {500, 0};
    idx.entries["v/beyond.ts"] = {5'600'000, 200'000};  // promises more than is stored
    idx.complete = true;
    ASSERT_TRUE(write_index(path("ep-7", "idx"), key, idx));
    auto p = play("ep-7", "mkv");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "master.m3u8");

    auto master = get(*p, "master.m3u8");
    EXPECT_EQ(master.status, 200);
    EXPECT_EQ(master.header("content-type"), "application/vnd.apple.mpegurl");
    EXPECT_TRUE(master.body == slice(data, 0, 400));
    auto seg = get(*p, "v/0.ts", "Range: bytes=100-199\r\n");
    EXPECT_EQ(seg.status, 206);
    EXPECT_EQ(seg.header("content-range"), "bytes 100-199/700000");
    EXPECT_EQ(seg.header("content-length"), "100");
    EXPECT_TRUE(seg.body == slice(data, 5'000'100, 100));
    // An entry of length zero exists but has no bytes, so it gets 204 and not the 404 of an
    // unknown name.
    EXPECT_EQ(get(*p, "s0/empty.vtt").status, 204);
    auto missing = get(*p, "v/1.ts");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not in this download");
    // A body that cannot be completed ends with the connection, at once.
    auto beyond = get(*p, "v/beyond.ts");
    // The entry claims bytes up to 5,800,000 and the container ends at 5,700,000. The 200 is
    // already out when the shortfall shows, so 100,000 bytes arrive and the closed connection is
    // the only sign of failure.
    EXPECT_EQ(beyond.status, 200);
    EXPECT_FALSE(beyond.complete);
    EXPECT_EQ(beyond.body.size(), 100'000u);
    EXPECT_LT(beyond.took, 2000ms);
}

// Long enough that the chunk buffers go round several times while the body is out.
TEST_F(Playback, ALongReadComesBackByteForByte) {
    // Twelve full chunks and a short one of 12,345 bytes, 12,595,257 in all. The second request
    // starts at 3,000,001, in the middle of chunk 2, so it also covers a long read that does not
    // begin on a chunk border.
    const auto data = test::pattern(12 * chunk_plain + 12'345, 33);
    container("vod-long", data);
    auto p = play("vod-long");
    ASSERT_TRUE(p) << p.error();
    auto whole = get(*p, p->name);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(test::sha256(whole.body), test::sha256(data));
    auto tail = get(*p, p->name, "Range: bytes=3000001-\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_TRUE(tail.body == slice(data, 3'000'001, data.size() - 3'000'001));
}

// Flipping a bit keeps the file length, so play accepts the container and the damage only shows
// when chunk 1 is read. By then the 206 and the last 48,576 bytes of chunk 0 have been sent.
TEST_F(Playback, ADamagedChunkEndsTheResponseAfterTheGoodOnes) {
    container("vod-bad", single);
    std::string bytes = test::read_text(path("vod-bad"));
    bytes[chunk_offset(1) + 1000] ^= 0x01;
    test::write_text(path("vod-bad"), bytes);
    auto p = play("vod-bad");
    ASSERT_TRUE(p);
    auto r = get(*p, p->name, "Range: bytes=1000000-\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.body == slice(single, 1'000'000, chunk_plain - 1'000'000));
    // The connection has to be closed promptly, or the player would wait for bytes that never
    // come.
    EXPECT_LT(r.took, 2000ms);
    // Chunk 2 alone is still served.
    auto tail = get(*p, p->name, "Range: bytes=2097152-\r\n");
    EXPECT_TRUE(tail.complete);
}

TEST_F(Playback, SessionsLastSixIdleHoursAndDownloadsCanGoAway) {
    container("vod-s", test::pattern(100));
    // Frozen so that real time spent between the steps cannot push the first request past the
    // limit.
    freeze_clock(true);
    auto p = play("vod-s");
    ASSERT_TRUE(p);
    shift_clock_ms(21'600'000);  // exactly the limit: still valid, and renewed
    EXPECT_EQ(get(*p, p->name).status, 200);
    // One millisecond over the limit, counted from the request that renewed the session.
    shift_clock_ms(21'600'001);
    auto expired = get(*p, p->name);
    EXPECT_EQ(expired.status, 404);
    EXPECT_EQ(expired.body, "unknown session");
    EXPECT_EQ(get(*p, p->name).body, "unknown session");
    // Undoes both shifts, 21,600,000 + 21,600,001, so that later tests run on the real time again.
    shift_clock_ms(-43'200'001);
    freeze_clock(false);

    auto q = play("vod-s");
    ASSERT_TRUE(q);
    // The session is still valid, so the answer is "gone" and not "unknown session".
    fs::remove(path("vod-s"));
    auto gone = get(*q, q->name);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "gone");
}

// A play call reuses the running server as long as it answers. Once it has been stopped, the next
// call must notice, log a warning and start another on a new port, with an empty set of sessions.
TEST_F(Playback, AServerThatStoppedAnsweringIsReplaced) {
    container("vod-r", test::pattern(100));
    auto first = play("vod-r");
    ASSERT_TRUE(first);
    auto server = test::on_runtime(playback_server(key));
    ASSERT_TRUE(server);
    EXPECT_EQ((*server)->port, first->port);  // reused while it answers
    (*server)->keep.send(core::Signal{});
    // Gives the server time to go down; a play call that came too early could still find it
    // answering.
    std::this_thread::sleep_for(50ms);
    // Must be in place before the next play call, which is the one that logs the warning.
    test::LogCapture log;
    auto second = play("vod-r");
    ASSERT_TRUE(second);
    EXPECT_NE(second->port, first->port);
    EXPECT_TRUE(log.contains("[WARN] [vault] the playback server stopped answering; starting another"));
    EXPECT_EQ(get(*second, second->name).status, 200);
    Play old = *second;
    // Joins the new server's port with the old token, so the 404 comes from the missing session
    // and not from a dead port.
    old.token = first->token;
    EXPECT_EQ(get(old, old.name).status, 404);  // the old sessions died with their server
}

}  // namespace
}  // namespace vault
