/*
 * Tests the encrypted container from its byte layout up to resuming and rekeying a broken
 * download. A Writer takes plaintext through absorb, which seals whole chunks and stages the rest;
 * flush_tail then seals the remainder and finalise stores the total. Reading goes the other way:
 * read_header unlocks the content key with the device key, and open_chunk checks each chunk by its
 * number. Many tests write damaged bytes back to the same path and look at which step refuses
 * them. The expected sizes follow from an 84-byte header and chunks of 1,048,576 bytes, each with
 * a 16-byte tag.
 */
#include "vault/container.hpp"

#include <fcntl.h>

#include <map>
#include <set>

#include "seal_ledger.hpp"
#include "support.hpp"

namespace vault {
namespace {

using test::pattern;
namespace fs = std::filesystem;

io::File open_rw(const fs::path& p) {
    // There is no O_TRUNC, because the resume tests open containers whose contents must survive.
    auto f = io::File::open(p, O_RDWR | O_CREAT, 0644);
    EXPECT_TRUE(f) << f.error();
    return std::move(*f);
}

// Writes `data` into a new container in pieces of `piece` bytes and finishes it.
void write_container(const fs::path& p, const Key& device, const std::vector<std::uint8_t>& data, std::size_t piece) {
    auto w = Writer::create(open_rw(p), device);
    ASSERT_TRUE(w) << w.error();
    std::uint64_t stored = 0;
    // absorb returns the bytes it sealed, not the bytes it was given, so single calls may return
    // 0. Only with the result of flush_tail does the sum equal the input. Empty data skips the
    // loop and still makes a finished container.
    for (std::size_t at = 0; at < data.size(); at += piece) {
        auto n = w->absorb(std::span(data).subspan(at, std::min(piece, data.size() - at)));
        ASSERT_TRUE(n) << n.error();
        stored += *n;
    }
    auto tail = w->flush_tail();
    ASSERT_TRUE(tail) << tail.error();
    stored += *tail;
    ASSERT_EQ(stored, data.size());
    ASSERT_TRUE(w->finalise(stored));
}

// Reads a finished container back through its chunks.
std::vector<std::uint8_t> read_container(const fs::path& p, const Key& device) {
    auto f = io::File::open(p, O_RDONLY);
    EXPECT_TRUE(f);
    auto h = read_header(*f, device);
    EXPECT_TRUE(h) << h.error();
    if (!h) return {};
    Aead aead(h->content_key);
    std::vector<std::uint8_t> out, sealed(chunk_sealed), plain(chunk_plain);
    // The total in the header sets the number of chunks: 3,000,000 gives chunks 0, 1 and 2,
    // because 2 * 1,048,576 is below it and 3 * 1,048,576 is not. A total of 0 reads no chunk.
    for (std::uint64_t n = 0; n * chunk_plain < h->total; ++n) {
        auto got = f->read_at(chunk_offset(n), sealed);
        EXPECT_TRUE(got);
        // The last chunk is usually shorter than the buffer, so only the bytes really read are
        // passed on. Leftover bytes from the chunk before would make the tag check fail.
        auto len = open_chunk(aead, n, std::span(sealed).first(*got), plain.data());
        EXPECT_TRUE(len) << "chunk " << n << ": " << len.error();
        if (!len) return {};
        out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*len));
    }
    return out;
}

class ContainerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Key device = random_key();
    fs::path path = dir.path() / "x.plim";
};

TEST_F(ContainerTest, RoundTripsEverySizeAroundTheChunkBoundaryInAnyPieces) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{chunk_plain - 1}, std::size_t{chunk_plain},
                             std::size_t{chunk_plain + 1}, std::size_t{3'000'000}}) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{3 * chunk_plain}}) {
            // Single bytes are skipped for the largest size only, which would take three million
            // calls.
            if (piece == 1 && size > chunk_plain + 1) continue;
            SCOPED_TRACE(testing::Message() << "size " << size << " piece " << piece);
            auto data = pattern(size, static_cast<std::uint32_t>(size + piece));
            write_container(path, device, data, piece);
            EXPECT_EQ(fs::file_size(path), finished_size(size));
            auto back = read_container(path, device);
            EXPECT_TRUE(back == data);
        }
    }
}

TEST_F(ContainerTest, ThreeMillionBytesMakeTheDocumentedChunks) {
    write_container(path, device, pattern(3'000'000), 65'536);
    // The header takes 84 bytes, the data 3,000,000 and three tags 48.
    EXPECT_EQ(fs::file_size(path), 3'000'132u);
    auto f = io::File::open(path, O_RDONLY);
    auto h = read_header(*f, device);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->total, 3'000'000u);
    // Chunk 2 starts at 84 + 2 * 1,048,592 = 2,097,268. It holds the remaining 902,848 bytes and a
    // tag of 16, which makes 902,864.
    EXPECT_EQ(chunk_offset(2) + 902'864, 3'000'132u);
    // The third chunk is shorter than a full one, so it is not counted even though it is complete.
    EXPECT_EQ(whole_chunks(3'000'132), 2u);
}

TEST_F(ContainerTest, AbsorbSealsWholeChunksAndStagesTheRest) {
    auto w = Writer::create(open_rw(path), device);
    ASSERT_TRUE(w);
    // Empty input is accepted and writes nothing, so the file still holds the header alone.
    auto none = w->absorb({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(fs::file_size(path), header_len);
    // 2,621,440 bytes are two and a half chunks: two are sealed and written, and the 524,288 left
    // over stay in memory, so the file ends exactly where chunk 2 would start.
    auto n = w->absorb(pattern(2'621'440));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2'097'152u);
    EXPECT_EQ(w->chunks(), 2u);
    EXPECT_EQ(w->staged(), 524'288u);
    EXPECT_EQ(fs::file_size(path), chunk_offset(2));
}

TEST(ContainerGeometry, WholeChunksOfAFile) {
    // The first full chunk ends at 84 + 1,048,592 = 1,048,676, and one byte less counts as none. A
    // length below the header must give 0 and not wrap around.
    struct Case {
        std::uint64_t len, chunks;
    } cases[] = {{0, 0}, {83, 0}, {84, 0}, {85, 0}, {1'048'675, 0}, {1'048'676, 1}, {2'500'000, 2}, {3'000'132, 2}};
    for (auto c : cases) EXPECT_EQ(whole_chunks(c.len), c.chunks) << c.len;
    EXPECT_EQ(finished_size(0), 84u);
    EXPECT_EQ(finished_size(1), 101u);
    // A container of exactly one full chunk ends where the next would begin, with no empty chunk
    // after it.
    EXPECT_EQ(finished_size(chunk_plain), chunk_offset(1));
}

TEST_F(ContainerTest, HeaderChecksNameTheFirstFault) {
    write_container(path, device, pattern(10), 10);
    const std::string good = test::read_text(path);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        Key key;
        const char* error;
    };
    Key other = random_key();
    // The edits follow the header layout: the magic ends at byte 7, the version is at byte 8 and
    // the chunk size at bytes 12 to 15, low byte first, so 0, 0, 1, 0 reads as 65,536. Byte 30
    // lies in the wrap nonce and byte 50 in the wrapped key. A wrong device key gives the same
    // message as damage to either, since unwrapping fails in all three cases.
    std::vector<Case> cases = {
        {"83 bytes", [](std::string& s) { s.resize(83); }, device, "truncated container"},
        {"empty", [](std::string& s) { s.clear(); }, device, "truncated container"},
        {"magic", [](std::string& s) { s[7] = '2'; }, device, "not a vault container"},
        {"version 2", [](std::string& s) { s[8] = 2; }, device, "unsupported container version"},
        {"chunk size 65,536", [](std::string& s) { s[12] = 0; s[13] = 0; s[14] = 1; s[15] = 0; }, device, "unsupported chunk size"},
        {"magic before version", [](std::string& s) { s[0] = 'X'; s[8] = 9; }, device, "not a vault container"},
        {"another vault", [](std::string&) {}, other, "cannot unlock this download"},
        {"wrap nonce altered", [](std::string& s) { s[30] ^= 1; }, device, "cannot unlock this download"},
        {"wrapped key altered", [](std::string& s) { s[50] ^= 0x80; }, device, "cannot unlock this download"},
    };
    for (auto& c : cases) {
        // Each case starts from the good bytes, so damage does not add up.
        std::string bytes = good;
        c.damage(bytes);
        test::write_text(path, bytes);
        auto f = io::File::open(path, O_RDONLY);
        auto h = read_header(*f, c.key);
        ASSERT_FALSE(h) << c.what;
        EXPECT_EQ(h.error(), c.error) << c.what;
    }
}

TEST_F(ContainerTest, ADamagedOrMovedChunkFailsAloneAndReleasesNothing) {
    write_container(path, device, pattern(3'000'000), 1 << 20);
    const std::string good = test::read_text(path);
    // Writes the given bytes to the file and tries all three chunks, going on after a failure. The
    // result shows which chunks opened, so a fault that spreads to a neighbour would be seen.
    auto open_all = [&](const std::string& bytes) {
        test::write_text(path, bytes);
        auto f = io::File::open(path, O_RDONLY);
        auto h = read_header(*f, device);
        Aead aead(h->content_key);
        std::vector<bool> ok;
        std::vector<std::uint8_t> sealed(chunk_sealed), plain(chunk_plain);
        for (std::uint64_t n = 0; n < 3; ++n) {
            auto got = f->read_at(chunk_offset(n), sealed);
            auto r = open_chunk(aead, n, std::span(sealed).first(*got), plain.data());
            if (!r) {
                EXPECT_EQ(r.error(), "chunk failed its integrity check");
            }
            ok.push_back(static_cast<bool>(r));
        }
        return ok;
    };
    EXPECT_EQ(open_all(good), (std::vector<bool>{true, true, true}));

    std::string flipped = good;
    // One changed bit inside chunk 1 must fail that chunk and leave the other two readable.
    flipped[chunk_offset(1) + 12345] ^= 0x10;
    EXPECT_EQ(open_all(flipped), (std::vector<bool>{true, false, true}));

    std::string swapped = good;
    // Both copies read from `good`, so the second does not pick up bytes the first has already
    // replaced. The moved chunks are intact, and they fail only because they are opened under a
    // number they were not sealed with.
    std::copy_n(good.begin() + static_cast<std::ptrdiff_t>(chunk_offset(1)), chunk_sealed,
                swapped.begin() + static_cast<std::ptrdiff_t>(chunk_offset(0)));
    std::copy_n(good.begin() + static_cast<std::ptrdiff_t>(chunk_offset(0)), chunk_sealed,
                swapped.begin() + static_cast<std::ptrdiff_t>(chunk_offset(1)));
    EXPECT_EQ(open_all(swapped), (std::vector<bool>{false, false, true}));

    // The missing byte belongs to the tag of chunk 2, the last thing in the file.
    std::string cut = good.substr(0, good.size() - 1);
    EXPECT_EQ(open_all(cut), (std::vector<bool>{true, true, false}));
}

TEST_F(ContainerTest, ResumeCutsToWholeChunksAndContinuesAfterThem) {
    test::SealLedger ledger;
    const auto data = pattern(3'000'000, 7);
    Key content;
    {
        // Two chunks reach the file, and the other 402,848 bytes are staged and lost when the
        // writer goes out of scope without flush_tail.
        auto w = Writer::create(open_rw(path), device);
        ASSERT_TRUE(w->absorb(std::span(data).first(2'500'000)));
    }
    // The staged part never reached the file; a torn write of chunk 2 did.
    {
        auto f = io::File::open(path, O_RDONLY);
        content = read_header(*f, device)->content_key;
        Aead aead(content);
        std::vector<std::uint8_t> sealed(chunk_sealed);
        ASSERT_TRUE(aead.seal(chunk_nonce(2), std::span(data).subspan(2 * chunk_plain, chunk_plain), sealed.data()));
        auto rw = open_rw(path);
        ASSERT_TRUE(rw.write_at(chunk_offset(2), std::span(sealed).first(2'500'000 - chunk_offset(2))));
    }
    ASSERT_EQ(fs::file_size(path), 2'500'000u);
    auto file = open_rw(path);
    auto h = read_header(file, device);
    ASSERT_TRUE(h);
    // The total stays 0 until finalise, which is how an unfinished container is recognised.
    EXPECT_EQ(h->total, 0u);
    auto w = Writer::resume(std::move(file), *h);
    ASSERT_TRUE(w) << w.error();
    // Resuming cuts the file back to the end of chunk 1, 84 + 2 * 1,048,592, and drops the partial
    // chunk after it.
    EXPECT_EQ(fs::file_size(path), 2'097'268u);
    EXPECT_EQ(w->sealed_plaintext(), 2'097'152u);
    // The caller has to continue from sealed_plaintext(), not from the 2,500,000 bytes it had
    // handed over before.
    ASSERT_TRUE(w->absorb(std::span(data).subspan(2'097'152)));
    auto tail = w->flush_tail();
    ASSERT_TRUE(tail);
    // finalise takes the total of the whole container, including what was sealed before the
    // resume.
    ASSERT_TRUE(w->finalise(3'000'000));
    EXPECT_TRUE(read_container(path, device) == data);
    EXPECT_EQ(ledger.reused(), 0);
}

TEST_F(ContainerTest, ResumeRefusesToRewriteATornChunkWithOtherBytes) {
    test::SealLedger ledger;
    const auto data = pattern(2 * chunk_plain + 500, 3);
    // A whole last chunk was written but its total was never stored.
    {
        // Chunk 2 is sealed with its 500 bytes, but without finalise the header does not say that
        // it is complete. On resume it therefore counts as torn, and two whole chunks remain.
        auto w = Writer::create(open_rw(path), device);
        ASSERT_TRUE(w->absorb(data));
        ASSERT_TRUE(w->flush_tail());
    }
    // The nonce of a chunk depends on its number, so sealing chunk 2 again under the same content
    // key repeats a nonce. That is harmless only if the plaintext is the same, so one byte more or
    // one byte changed must be refused.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> next;  // plaintext from chunk 2 on
        bool accepted;
    };
    auto longer = std::vector<std::uint8_t>(data.begin() + 2 * chunk_plain, data.end());
    longer.push_back(1);
    auto changed = std::vector<std::uint8_t>(data.begin() + 2 * chunk_plain, data.end());
    changed[10] ^= 1;
    std::vector<Case> cases = {
        {"same bytes", std::vector<std::uint8_t>(data.begin() + 2 * chunk_plain, data.end()), true},
        {"one byte more", longer, false},
        {"one byte changed", changed, false},
    };
    const std::string original = test::read_text(path);
    for (auto& c : cases) {
        // Resuming cuts the file, so every case needs the original bytes again.
        test::write_text(path, original);
        auto file = open_rw(path);
        auto h = read_header(file, device);
        auto w = Writer::resume(std::move(file), *h);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->chunks(), 2u);
        auto n = w->absorb(c.next);
        // 500 or 501 bytes are less than a chunk and are only staged, so absorb succeeds even with
        // different data. The difference shows when flush_tail comes to seal them.
        ASSERT_TRUE(n);
        auto tail = w->flush_tail();
        EXPECT_EQ(static_cast<bool>(tail), c.accepted) << c.what;
        if (!tail) {
            EXPECT_EQ(tail.error(), resumed_data_differs);
        }
    }
    EXPECT_EQ(ledger.reused(), 0);
}

TEST_F(ContainerTest, RekeyStartsOverUnderANewContentKey) {
    test::SealLedger ledger;
    auto w = Writer::create(open_rw(path), device);
    ASSERT_TRUE(w->absorb(pattern(chunk_plain, 1)));
    auto before = read_header(*io::File::open(path, O_RDONLY), device)->content_key;
    const std::string header_before = test::read_text(path).substr(0, header_len);
    // The same device key is used again, so the container stays readable by its owner while the
    // content key inside it changes. That new key is what allows chunk 0 to be sealed again with
    // other bytes.
    ASSERT_TRUE(w->rekey(device));
    EXPECT_EQ(fs::file_size(path), header_len);
    EXPECT_EQ(w->chunks(), 0u);
    auto after = read_header(*io::File::open(path, O_RDONLY), device)->content_key;
    EXPECT_NE(before, after);
    // Bytes 24 to 35 are the wrap nonce. It must change too, because the device key now wraps a
    // second content key.
    EXPECT_NE(test::read_text(path).substr(24, 12), header_before.substr(24, 12));
    ASSERT_TRUE(w->absorb(pattern(chunk_plain, 2)));  // other bytes at chunk 0
    ASSERT_TRUE(w->flush_tail());
    ASSERT_TRUE(w->finalise(chunk_plain));
    EXPECT_TRUE(read_container(path, device) == pattern(chunk_plain, 2));
    // Chunk 0 was sealed once before the rekey and once after. The last flush_tail had nothing
    // staged and added no seal.
    EXPECT_EQ(ledger.seals(), 2);
    EXPECT_EQ(ledger.reused(), 0);
}

TEST(Aead, SealsAndOpensWithAppendedTag) {
    Key k = random_key();
    Aead a(k);
    Nonce n = random_nonce();
    // The lengths include nothing at all and the values just below, at and above 16 bytes.
    for (std::size_t len : {0, 1, 15, 16, 17, 4096}) {
        auto plain = pattern(len, static_cast<std::uint32_t>(len));
        // The extra byte in `back` gives the buffer storage even when the length is 0.
        std::vector<std::uint8_t> sealed(len + tag_len), back(len + 1);
        ASSERT_TRUE(a.seal(n, plain, sealed.data()));
        ASSERT_TRUE(a.open(n, sealed, back.data()));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        // The ciphertext is as long as the plaintext, so index `len` is the first byte of the tag.
        sealed[len] ^= 1;  // the tag
        EXPECT_FALSE(a.open(n, sealed, back.data()));
        sealed[len] ^= 1;
        EXPECT_TRUE(a.open(n, sealed, back.data()));  // the context is still usable after a failure
    }
    // 15 bytes cannot hold even a tag, so the input must be refused before a plaintext length is
    // worked out from it.
    std::vector<std::uint8_t> tiny(15), out(1);
    EXPECT_FALSE(a.open(n, tiny, out.data()));
}

}  // namespace
}  // namespace vault
