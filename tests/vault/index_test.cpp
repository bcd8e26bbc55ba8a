/*
 * Checks the download index from its JSON text up to the sealed file on disk. The JSON tests fix
 * the exact text index_json writes and which texts parse_index_json takes or refuses. The file
 * tests go through write_index and read_index, where a wrong key, a damaged file and a good seal
 * around unusable JSON all end in nullopt, so a caller cannot tell them apart. The last two tests
 * work on values in memory: stored_len derives the end of the stored data from the entries, and
 * package_id turns the planned source addresses into an id.
 */
#include "vault/index.hpp"

#include "support.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;

TEST(IndexJson, WritesCompactlyInKeyOrderWithEntriesSortedByBytes) {
    HlsIndex idx;
    // The entries go in out of order and come out as a0, master, v, since the bytes a, m and v
    // rise. Each pair is an offset and a length: v/seg2.ts covers bytes 400 to 409 and a0/é.ts
    // follows at 410.
    idx.entries["v/seg2.ts"] = {400, 10};
    idx.entries["master.m3u8"] = {0, 400};
    idx.entries["a0/é.ts"] = {410, 5};
    idx.estimate = 9;
    idx.complete = true;
    idx.package = "cbf29ce484222325";
    EXPECT_EQ(index_json(idx),
              R"({"entries":{"a0/é.ts":[410,5],"master.m3u8":[0,400],"v/seg2.ts":[400,10]},"estimate":9,"complete":true,"package":"cbf29ce484222325"})");
}

// The array form carries the same fields by position, with package as an optional fourth. The
// object form takes its fields in any order and skips unknown ones. A missing package reads as an
// empty string, while an explicit null is refused.
TEST(IndexJson, ReaderTable) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
        const char* package;
    } cases[] = {
        {R"({"entries":{},"estimate":0,"complete":false,"package":"p"})", nullptr, "p"},
        {R"({"entries":{"x":[1,2]},"estimate":5,"complete":true})", nullptr, ""},
        {R"({"complete":true,"estimate":5,"entries":{}, "other": [1, {"a": null}]})", nullptr, ""},
        {R"( [{"x":[0,1]}, 3, true] )", nullptr, ""},
        {R"([{}, 3, true, "pk"])", nullptr, "pk"},
        {R"({"entries":{},"estimate":5})", "missing field `complete`", nullptr},
        {R"({"complete":true})", "missing field `entries`", nullptr},
        {R"({"entries":{},"complete":true})", "missing field `estimate`", nullptr},
        {R"({"entries":{},"estimate":1,"estimate":2,"complete":true})", "duplicate field `estimate`", nullptr},
        {R"({"entries":{},"estimate":1,"complete":true,"x":1,"x":2})", nullptr, ""},
        // A known field given twice is refused also after an unknown one given twice.
        {R"({"x":1,"x":2,"entries":{},"entries":{},"estimate":1,"complete":true})", "duplicate field `entries`", nullptr},
        {R"([{}, 3])", "", nullptr},
        {R"([{}, 3, true, "p", 1])", "", nullptr},
        {R"({"entries":{},"estimate":-1,"complete":true})", "", nullptr},
        {R"({"entries":{},"estimate":1.5,"complete":true})", "", nullptr},
        {R"({"entries":{"x":[1]},"estimate":1,"complete":true})", "", nullptr},
        {R"({"entries":{},"estimate":1,"complete":"yes"})", "", nullptr},
        {R"({"entries":{},"estimate":1,"complete":true} x)", "", nullptr},
        {R"({"entries":{},"estimate":1,"complete":true,"package":null})", "", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_index_json(c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(r->package, c.package) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            // An empty expected error means the text must be refused but the wording is left open.
            if (*c.error) {
                EXPECT_EQ(r.error(), c.error) << c.text;
            }
        }
    }
}

TEST(IndexFile, RoundTripsAndEveryDamageReadsAsNoIndex) {
    test::TempDir dir;
    const auto path = dir.path() / "x.idx";
    const Key key = random_key();
    HlsIndex idx;
    idx.entries["master.m3u8"] = {0, 400};
    idx.entries["v/0.ts"] = {400, 1'000'000};
    idx.estimate = 2'000'000;
    idx.package = "8ffd794686261a3e";
    ASSERT_TRUE(write_index(path, key, idx));
    const std::string first = test::read_text(path);
    ASSERT_TRUE(write_index(path, key, idx));
    const std::string second = test::read_text(path);
    EXPECT_NE(first, second);  // a fresh nonce each time
    EXPECT_EQ(read_index(path, key), idx);
    EXPECT_FALSE(fs::exists(dir.path() / "x.idx.tmp"));

    struct Case {
        const char* what;
        std::string bytes;
        Key key;
    };
    // One changed bit in the middle of the file must be enough to make the authentication fail, so
    // that no partly wrong index is returned.
    std::string flipped = second;
    flipped[flipped.size() / 2] ^= 0x04;
    std::vector<Case> cases = {
        {"12 bytes", second.substr(0, 12), key},
        {"empty", "", key},
        {"one flipped bit", flipped, key},
        {"another device key", second, random_key()},
        {"tag cut", second.substr(0, second.size() - 1), key},
    };
    for (auto& c : cases) {
        test::write_text(path, c.bytes);
        EXPECT_EQ(read_index(path, c.key), std::nullopt) << c.what;
    }
    EXPECT_EQ(read_index(dir.path() / "absent.idx", key), std::nullopt);
}

TEST(IndexFile, SealedTextThatIsNotAnIndexReadsAsNoIndex) {
    test::TempDir dir;
    const auto path = dir.path() / "x.idx";
    const Key key = random_key();
    // A sealed index without "complete", as another writer could have produced it.
    const std::string text = R"({"entries":{},"estimate":1})";
    Nonce nonce = random_nonce();
    // The layout is a 12-byte nonce, the ciphertext, then a 16-byte tag. The ciphertext is as long
    // as the text, so these 27 characters make a file of 55 bytes.
    std::vector<std::uint8_t> file(12 + text.size() + 16);
    std::copy(nonce.begin(), nonce.end(), file.begin());
    Aead(key).seal(nonce, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, file.data() + 12);
    test::write_text(path, std::string(file.begin(), file.end()));
    // The key and tag are right here, so the refusal has to come from the JSON reader, which
    // misses the field complete.
    EXPECT_EQ(read_index(path, key), std::nullopt);
}

TEST(IndexStoredLen, IsTheFurthestEntryEnd) {
    HlsIndex idx;
    EXPECT_EQ(stored_len(idx), 0u);
    idx.entries["master.m3u8"] = {0, 400};
    idx.entries["v/0.ts"] = {400, 1'000'000};
    EXPECT_EQ(stored_len(idx), 1'000'400u);
    // This entry ends at 10, well before 1,000,400, so the result must stay. Adding up the lengths
    // instead would give 1,000,405.
    idx.entries["a/early.ts"] = {5, 5};
    EXPECT_EQ(stored_len(idx), 1'000'400u);
}

TEST(IndexPackageId, HashesOnlyThePathsInOrder) {
    EXPECT_EQ(package_id({}), "cbf29ce484222325");
    EXPECT_EQ(package_id({{"v/a", "https://a.example/a.m3u8"}}), "8ffd794686261a3e");
    // Scheme, host, port, query and fragment all differ from the line above; only the path /a.m3u8
    // is the same, and so is the id. A download may thus move to a mirror or get a new token and
    // keep its package.
    EXPECT_EQ(package_id({{"v/a", "http://mirror.example:8080/a.m3u8?token=1#f"}}), "8ffd794686261a3e");
    EXPECT_EQ(package_id({{"v/a", "not a url"}}), "af63c74c8601c8dd");
    const std::vector<PlannedFile> ab = {{"1", "https://h/a.ts"}, {"2", "https://h/b.ts"}};
    const std::vector<PlannedFile> ba = {{"2", "https://h/b.ts"}, {"1", "https://h/a.ts"}};
    EXPECT_NE(package_id(ab), package_id(ba));
}

}  // namespace
}  // namespace vault
