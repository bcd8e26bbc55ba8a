/*
 * Playback is tested here without a socket. Range parsing, media types, entry names, origin
 * matching and session expiry are plain calls checked against tables or fixed times. The stream
 * tests need a real file: the fixture writes and finalises a container before each test, then its
 * read helper reopens that file, takes the content key from the header and collects the decrypted
 * blocks on a private io_context. A test may alter the stored bytes between those two steps, and
 * the results are compared with the plain bytes kept in memory.
 */
#include "vault/playback.hpp"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support.hpp"
#include "vault/container.hpp"

namespace vault {
namespace {

namespace asio = boost::asio;
using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Positions are inclusive and the end is clamped to the entry, so 5-100 on ten bytes gives 5 to 9.
// A start at the size, a suffix range, a list or a number too large for 64 bits gives nullopt; an
// overflowing end is refused, not clamped as 99 is.
TEST(PlaybackRange, OnATenByteEntry) {
    struct Case {
        const char* value;
        Range want;
    } cases[] = {
        {"bytes=9-", std::pair{9ull, 9ull}},
        {"bytes=0-", std::pair{0ull, 9ull}},
        {"bytes=0-99", std::pair{0ull, 9ull}},
        {"bytes=5-100", std::pair{5ull, 9ull}},
        {"bytes=0-0", std::pair{0ull, 0ull}},
        {"  bytes=1-2  ", std::pair{1ull, 2ull}},
        {"bytes= 1 - 2", std::pair{1ull, 2ull}},
        {"bytes=+1-2", std::pair{1ull, 2ull}},
        {"bytes=00-", std::pair{0ull, 9ull}},
        {"bytes=1-+3", std::pair{1ull, 3ull}},
        {"bytes=10-", std::nullopt},
        {"bytes=-5", std::nullopt},
        {"bytes=5-2", std::nullopt},
        {"bytes=0-1,5-6", std::nullopt},
        {"Bytes=0-1", std::nullopt},
        {"bytes=a-", std::nullopt},
        {"bytes=-", std::nullopt},
        {"bytes=+-1", std::nullopt},
        {"bytes=99999999999999999999-", std::nullopt},
        {"bytes=1-99999999999999999999", std::nullopt},
        {"bytes=1", std::nullopt},
        {"bytes=", std::nullopt},
        {"", std::nullopt},
        {"bytes=1-2 units", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_range(c.value, 10), c.want) << '"' << c.value << '"';
    EXPECT_EQ(parse_range("bytes=0-0", 1), (Range{std::pair{0ull, 0ull}}));
}

TEST(PlaybackNames, MediaTypesEntryNamesAndOrigins) {
    struct Mime {
        const char* name;
        const char* type;
    } mimes[] = {
        {"master.m3u8", "application/vnd.apple.mpegurl"}, {"list.M3U", "application/vnd.apple.mpegurl"},
        {"v/0.TS", "video/mp2t"}, {"s0/en.vtt", "text/vtt"}, {"stream.MKV", "video/x-matroska"},
        {"stream.webm", "video/webm"}, {"stream.mp4", "video/mp4"}, {"", "video/mp4"}, {"ts", "video/mp4"},
    };
    // The extension is matched without regard to case and needs its dot: a bare "ts" gets the
    // default video/mp4.
    for (const auto& m : mimes) EXPECT_EQ(mime_for(m.name), m.type) << m.name;

    EXPECT_EQ(entry_name_for(false, "MKV"), "stream.MKV");
    EXPECT_EQ(entry_name_for(false, "mp4"), "stream.mp4");
    // An extension with anything but ASCII letters and digits falls back to mp4, so it cannot put
    // a separator or query mark into the URL.
    for (const char* bad : {"", "m?v", "m v", "tar.gz", "mkv/", "é"}) EXPECT_EQ(entry_name_for(false, bad), "stream.mp4") << bad;
    EXPECT_EQ(entry_name_for(true, "mkv"), "master.m3u8");

    for (const char* own : {"plim://localhost", "http://plim.localhost", "https://plim.localhost"})
        EXPECT_EQ(allowed_origin(std::string_view(own)), std::string(own));
    // The match is on the exact string: a port, a trailing slash or different case is enough to be
    // refused.
    for (const char* other : {"https://evil.example", "plim://localhost:1", "http://plim.localhost/", "null",
                              "PLIM://localhost", "plim://localhost\x7f"})
        EXPECT_EQ(allowed_origin(std::string_view(other)), std::nullopt) << other;
    EXPECT_EQ(allowed_origin(std::nullopt), std::nullopt);
}

// Session a is renewed at exactly one limit, which is why it still stands at two. Going back to t0
// does not expire it, but the insert at ten limits sweeps it, leaving only c.
TEST(PlaybackSessions, ExpireOnlyAfterTheIdleLimit) {
    Sessions s;
    const std::uint64_t t0 = 1'000'000'000;
    s.insert("a", Session{"/x.plim", nullptr, 0}, t0);
    s.insert("b", Session{"/y.plim", nullptr, 0}, t0);
    EXPECT_TRUE(s.touch("a", t0 + session_idle_limit_ms));  // exactly the limit: still valid, renewed
    EXPECT_TRUE(s.touch("a", t0 + 2 * session_idle_limit_ms));
    EXPECT_FALSE(s.touch("b", t0 + session_idle_limit_ms + 1));
    EXPECT_FALSE(s.touch("b", t0));  // removed, not just refused
    EXPECT_TRUE(s.touch("a", t0));   // a clock that went back counts as no idle time
    // A new session sweeps the expired ones.
    s.insert("c", Session{"/z.plim", nullptr, 0}, t0 + 10 * session_idle_limit_ms);
    EXPECT_EQ(s.size(), 1u);
}

class DecryptingStreamTest : public ::testing::Test {
protected:
    // The tail must be flushed before finalise, which records the full plain length.
    void SetUp() override {
        auto f = io::File::open(path, O_RDWR | O_CREAT, 0644);
        auto w = Writer::create(std::move(*f), device);
        ASSERT_TRUE(w->absorb(data));
        ASSERT_TRUE(w->flush_tail());
        ASSERT_TRUE(w->finalise(data.size()));
    }
    // The blocks of a read of [first, last]; `error` receives the failure that ended it, if any.
    std::vector<std::string> read(std::uint64_t first, std::uint64_t last, std::string* error = nullptr) {
        auto f = io::File::open(path, O_RDONLY);
        auto h = read_header(*f, device);
        DecryptingStream stream(std::move(*f), h->content_key, first, last);
        std::vector<std::string> blocks;
        asio::io_context io;
        auto work = asio::make_work_guard(io);  // the chunk reads run on the blocking pool
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            // The catch has to sit inside the coroutine: asio::detached would drop an escaping
            // exception, work.reset() would be skipped and io.run() would never return.
            try {
                while (auto b = co_await stream.next()) blocks.emplace_back(b->view());
            } catch (const std::exception& e) {
                if (error) *error = e.what();
                else ADD_FAILURE() << e.what();
            }
            work.reset();
        }, asio::detached);
        io.run();
        return blocks;
    }
    std::string expect(std::uint64_t first, std::uint64_t last) {
        return std::string(data.begin() + static_cast<std::ptrdiff_t>(first), data.begin() + static_cast<std::ptrdiff_t>(last + 1));
    }

    test::TempDir dir;
    std::filesystem::path path = dir.path() / "x.plim";
    Key device = random_key();
    std::vector<std::uint8_t> data = test::pattern(5'800'000, 9);
};

// Block sizes follow chunk borders, not the request. Bytes 1,048,570 to 1,048,585 straddle the
// first border at 1,048,576, so 6 come from chunk 0 and 10 from chunk 1.
TEST_F(DecryptingStreamTest, OneBlockPerChunkCutToTheRange) {
    struct Case {
        std::uint64_t first, last;
        std::vector<std::size_t> blocks;
    } cases[] = {
        {0, 2'999'999, {1'048'576, 1'048'576, 902'848}},
        {1'048'570, 1'048'585, {6, 10}},
        {5'000'100, 5'000'199, {100}},  // an entry at 5,000,000: chunk 4 from 805,796
        {5'799'999, 5'799'999, {1}},
        {0, 0, {1}},
    };
    for (const auto& c : cases) {
        auto blocks = read(c.first, c.last);
        std::vector<std::size_t> sizes;
        std::string all;
        for (auto& b : blocks) {
            sizes.push_back(b.size());
            all += b;
        }
        EXPECT_EQ(sizes, c.blocks) << c.first << "-" << c.last;
        // EXPECT_EQ would print both strings on a mismatch, up to 3 MB each.
        EXPECT_TRUE(all == expect(c.first, c.last)) << c.first << "-" << c.last;
    }
    EXPECT_EQ(5'000'100 % chunk_plain, 805'796u);
}

TEST_F(DecryptingStreamTest, ADamagedOrMissingChunkEndsTheBodyWithAnError) {
    std::string bytes = test::read_text(path);
    bytes[chunk_offset(2) + 77] ^= 1;
    test::write_text(path, bytes);
    std::string error;
    auto blocks = read(1'000'000, 4'000'000, &error);
    ASSERT_EQ(blocks.size(), 2u);  // the tail of chunk 0 and chunk 1 went out
    EXPECT_EQ(error, "chunk failed its integrity check");

    // An entry that promises more than the container holds.
    error.clear();
    // The container ends at 5,800,000, so the last chunk yields 100,000 bytes and the next read
    // fails.
    blocks = read(5'700'000, 6'000'000, &error);
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vault
