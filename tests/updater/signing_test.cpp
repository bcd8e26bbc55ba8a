/*
 * Checks the updater's reading and verifying of minisign texts against signatures made by the real
 * tool. One package and two key pairs are shared by the suite, and the tests alter copies of the
 * texts and bytes in memory, never the package itself. Each signature goes through parse_signature
 * and then to verify or verify_file with a parsed public key. Failures are matched by their
 * message, so the order in which the checks report is tested too.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "updater/minisign_tool.hpp"

using namespace test_minisign;
namespace ms = updater::minisign;

namespace {

class Signing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        key = new Key(dir->path / "a");
        other = new Key(dir->path / "b");
        package = dir->path / "plim-tv.AppImage";
        std::string bytes(300'000, '\0');
        // Gives a pattern that repeats every 251 bytes and is not aligned to any power of two: the
        // first values are 0, 138 and 25.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
        put(package, bytes);
    }
    static void TearDownTestSuite() {
        delete other;
        delete key;
        delete dir;
    }

    static ms::PublicKey pub(const Key& k) { return *ms::parse_public_key(k.pub_text()); }
    // A parse failure is recorded here, apart from any failure to verify.
    static ms::Signature sig(const std::string& text) {
        auto s = ms::parse_signature(text);
        EXPECT_TRUE(s) << s.error();
        return *s;
    }

    static inline TempDir* dir;
    static inline Key *key, *other;
    static inline fs::path package;
};

}  // namespace

TEST_F(Signing, BothAlgorithmsVerifyFromMemoryAndFromFile) {
    for (bool legacy : {false, true}) {
        auto s = sig(key->sign(package, "timestamp:1\tfile:plim-tv.AppImage\tversion:1.9.0", legacy));
        // The tool hashes the file first unless it is asked for the legacy form, which signs the
        // file's bytes directly.
        EXPECT_EQ(s.prehashed, !legacy);
        auto data = slurp(package);
        EXPECT_TRUE(ms::verify(pub(*key), s, data)) << legacy;
        // The limit of 1,048,576 bytes is above the 300,000 of the package, so the legacy
        // signature is accepted from a file as well.
        auto st = ms::verify_file(pub(*key), s, package, 1 << 20);
        EXPECT_TRUE(st) << (st ? "" : st.error());
        EXPECT_EQ(ms::comment_field(s.trusted_comment, "version"), "1.9.0");
    }
}

TEST_F(Signing, AnythingAlteredFailsWithItsReason) {
    std::string good = key->sign(package, "version:1.9.0");
    auto data = slurp(package);
    std::string flipped = data;
    flipped[150'000] ^= 1;

    // The trusted comment edited in the signature file (its global signature then fails).
    std::string edited = good;
    // Both texts are 13 characters long, so only the version changes and the layout of the file
    // stays valid.
    edited.replace(edited.find("version:1.9.0"), 13, "version:9.9.9");

    // Key B's key under key A's id: the id matches, the signatures do not.
    auto forged_key = pub(*other);
    forged_key.key_id = pub(*key).key_id;

    // The cases fix the order of the reports: key id first, then the trusted comment, then the
    // package. With the forged key both signatures are wrong, and the comment is the one named.
    // With the other key's own id, the id is named before either.
    struct Case {
        const char* name;
        ms::PublicKey pk;
        std::string sig_text;
        std::string data;
        std::string expected;
    } cases[] = {
        {"tampered package", pub(*key), good, flipped, "the package signature does not verify"},
        {"tampered comment", pub(*key), edited, data, "the signature's trusted comment does not verify"},
        {"wrong key id", pub(*other), good, data, "the package was signed with another key"},
        {"wrong key, same id", forged_key, good, data, "the signature's trusted comment does not verify"},
    };
    for (const auto& c : cases) {
        auto st = ms::verify(c.pk, sig(c.sig_text), c.data);
        ASSERT_FALSE(st) << c.name;
        EXPECT_TRUE(st.error().starts_with(c.expected)) << c.name << ": " << st.error();
    }
    auto st = ms::verify(pub(*other), sig(good), data);
    // The message must name the id of the key that made the signature, not the id of the key it
    // was checked against.
    EXPECT_NE(st.error().find(ms::key_id_text(pub(*key).key_id)), std::string::npos) << st.error();
}

TEST_F(Signing, LegacySignatureOfAFileOverTheMemoryLimitIsRefused) {
    auto s = sig(key->sign(package, "version:1.9.0", true));
    // A limit of 1000 bytes is far below the package size. The signature itself is good, so the
    // size is the only reason to refuse.
    auto st = ms::verify_file(pub(*key), s, package, 1000);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "the package is too large for a legacy signature");
}

TEST_F(Signing, KeyAndSignatureTextsAreReadStrictly) {
    auto pub_text = key->pub_text();
    // Everything after the first line break is the Base64 line, which must be accepted without its
    // comment line.
    auto key_line = pub_text.substr(pub_text.find('\n') + 1);
    EXPECT_TRUE(ms::parse_public_key(pub_text));
    EXPECT_TRUE(ms::parse_public_key(key_line));
    EXPECT_FALSE(ms::parse_public_key("untrusted comment: x\nnot base64!\n"));
    // This is valid Base64 for 32 bytes, while a minisign public key has 42: 2 for the algorithm,
    // 8 for the key id and 32 for the key.
    EXPECT_FALSE(ms::parse_public_key(base64("Ed" + std::string(30, 'x'))));  // too short

    std::string good = key->sign(package, "version:1.9.0");
    std::string crlf;
    for (char c : good) {
        // Every line break becomes a carriage return and a line break, as after a transfer that
        // rewrites line ends.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(ms::parse_signature(crlf));
    // Rebuilds the text without the line numbered `drop`, counting from 0. If the last line has no
    // line break, its end is taken as the end of the text, and the loop then stops.
    auto lines_without = [&](int drop) {
        std::string out;
        int n = 0;
        for (std::size_t i = 0, j; i < good.size(); i = j + 1) {
            j = good.find('\n', i);
            if (j == std::string::npos) j = good.size();
            if (n++ != drop) out += good.substr(i, j - i) + "\n";
        }
        return out;
    };
    // A signature file has four lines: comment, signature, trusted comment and global signature.
    // None of them may be missing.
    for (int drop = 0; drop < 4; ++drop) EXPECT_FALSE(ms::parse_signature(lines_without(drop))) << drop;
    std::string unknown = good;
    auto line2 = unknown.find('\n') + 1;
    // The second line holds the signature, and its decoded bytes begin with the algorithm's two
    // letters. Changing the first letter keeps the length, so the text is still well formed and
    // only the algorithm is wrong.
    auto raw = *ms::decode_base64(unknown.substr(line2, unknown.find('\n', line2) - line2));
    raw[0] = 'X';
    unknown.replace(line2, unknown.find('\n', line2) - line2, base64(raw));
    auto r = ms::parse_signature(unknown);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the package signature uses an unknown algorithm");
}

TEST(TrustedComment, FieldsAreFoundByExactName) {
    // A value ends at a tab or a space. The name must match from the start of a field up to its
    // colon, so neither "subversion" nor "versions" counts as "version". A field with nothing
    // after the colon is treated as absent.
    struct Case {
        std::string comment, name;
        std::optional<std::string> value;
    } cases[] = {
        {"timestamp:1700000000\tfile:x.AppImage\tversion:1.9.0", "version", "1.9.0"},
        {"version:1.9.0 hashed", "version", "1.9.0"},
        {"subversion:2.0.0\tversion:1.9.0", "version", "1.9.0"},
        {"version:", "version", std::nullopt},
        {"versions:1.9.0", "version", std::nullopt},
        {"timestamp:1", "version", std::nullopt},
        {"", "version", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::comment_field(c.comment, c.name), c.value) << c.comment;
}
