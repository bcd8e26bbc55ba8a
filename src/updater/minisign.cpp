/*
 * Decodes minisign keys and signatures and checks data against them with libsodium. read_files
 * turns two Base64 texts into the pair that verify and verify_file take. Both first run
 * verify_prepared for the key id and the trusted comment, then check_signature over the raw bytes
 * or their hash. Call comment_field for decisions only after verification has succeeded, since the
 * comment is unproven text until then.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace updater::minisign {

namespace {

// The static runs sodium_init once, even with several threads. It returns 1 when the library was
// already started, so only a negative result is a failure.
bool init_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Splits into lines, dropping a carriage return before each line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // The views point into `text`, which must outlive them. A final line feed adds no empty line:
    // "a\r\nb\n" gives "a" and "b".
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Covers what does not depend on the package's bytes; success here says nothing yet about the
// package.
core::Status verify_prepared(const PublicKey& key, const Signature& sig) {
    if (!init_sodium()) return core::fail("the signature library could not start");
    if (sig.key_id != key.key_id)
        return core::fail(fmt::format("the package was signed with another key (key id {}, expected {})",
                                      key_id_text(sig.key_id), key_id_text(key.key_id)));
    // Signing the signature bytes together with the comment ties the two, so a comment taken from
    // another signature fails here.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return core::fail("the signature's trusted comment does not verify");
    return {};
}

// `msg` is the content itself or its 64-byte hash; the caller chooses by `prehashed`.
core::Status check_signature(const PublicKey& key, const Signature& sig, const unsigned char* msg, std::size_t len) {
    if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
        return core::fail("the package signature does not verify");
    return {};
}

}  // namespace

core::Result<std::string> decode_base64(std::string_view text) {
    if (!init_sodium()) return core::fail("the signature library could not start");
    // Four characters carry three bytes, and the extra 3 covers an incomplete group: 56 characters
    // get 45 bytes of room for 42 decoded.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Line breaks are skipped. Because `end` is passed, libsodium stops at a foreign character
    // without reporting an error, so the position must be compared with the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return core::fail("invalid Base64");
    out.resize(len);
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    // The id is stored least significant byte first, so it is printed backwards: bytes 01 to 08
    // give "0807060504030201".
    std::string s;
    for (int i = 7; i >= 0; --i) s += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
    return s;
}

core::Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    std::string_view key_line;
    // A comment line with nothing after it leaves the key line empty, which the length check below
    // refuses.
    if (!lines.empty() && lines[0].starts_with("untrusted comment:")) key_line = lines.size() > 1 ? lines[1] : "";
    else if (!lines.empty()) key_line = lines[0];
    PublicKey key;
    auto d = decode_base64(core::text::trim_blanks(key_line));
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42. Keys carry "Ed" even when the
    // signature is "ED".
    if (!d || d->size() != 42 || d->compare(0, 2, "Ed") != 0) return core::fail("the update public key is not a minisign key");
    std::memcpy(key.key_id.data(), d->data() + 2, 8);
    std::memcpy(key.key.data(), d->data() + 10, 32);
    return key;
}

core::Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return core::fail("the package signature is not a minisign signature");
    Signature sig;
    auto main = decode_base64(core::text::trim_blanks(lines[1]));
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!main || main->size() != 74) return core::fail("the package signature is not a minisign signature");
    if (main->compare(0, 2, "ED") == 0) sig.prehashed = true;
    else if (main->compare(0, 2, "Ed") != 0) return core::fail("the package signature uses an unknown algorithm");
    std::memcpy(sig.key_id.data(), main->data() + 2, 8);
    std::memcpy(sig.signature.data(), main->data() + 10, 64);
    constexpr std::string_view prefix = "trusted comment: ";
    if (!lines[2].starts_with(prefix)) return core::fail("the package signature has no trusted comment");
    // Kept byte for byte, without trimming, because the global signature covers exactly this text.
    sig.trusted_comment = std::string(lines[2].substr(prefix.size()));
    auto global = decode_base64(core::text::trim_blanks(lines[3]));
    if (!global || global->size() != 64) return core::fail("the package signature has no global signature");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

// Base64 is undone twice: here for the whole file, then in the parsers for the single lines inside
// it.
core::Result<KeyAndSignature> read_files(std::string_view key_base64, std::string_view signature_base64) {
    if (key_base64.empty()) return core::fail("this build carries no update public key");
    auto key_file = decode_base64(key_base64);
    if (!key_file) return core::fail("the update public key of this build is not valid Base64");
    auto key = parse_public_key(*key_file);
    if (!key) return core::fail(key.error());
    auto sig_file = decode_base64(signature_base64);
    if (!sig_file) return core::fail("the package signature in the update feed is not valid Base64");
    auto sig = parse_signature(*sig_file);
    if (!sig) return core::fail(sig.error());
    return KeyAndSignature{*key, *sig};
}

core::Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (auto st = verify_prepared(key, sig); !st) return st;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!sig.prehashed) return check_signature(key, sig, bytes, data.size());
    // The maximum is 64 bytes, the BLAKE2b-512 length that "ED" signatures cover; a null key
    // selects the unkeyed hash. A different length would give a different digest.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    return check_signature(key, sig, hash, sizeof hash);
}

core::Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file,
                         std::uint64_t max_in_memory) {
    // Done before the file is opened, so a wrong key or comment costs no reading.
    if (auto st = verify_prepared(key, sig); !st) return st;
    std::ifstream in(file, std::ios::binary);
    if (!in) return core::fail("cannot read the downloaded package");
    if (!sig.prehashed) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (ec || size > max_in_memory) return core::fail("the package is too large for a legacy signature");
        std::string data(size, '\0');
        // A file that has shrunk since its size was taken fails here instead of being checked with
        // zero padding.
        if (!in.read(data.data(), static_cast<std::streamsize>(size))) return core::fail("cannot read the downloaded package");
        return check_signature(key, sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    }
    // Hashing in pieces gives the same digest as the single call in verify.
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually sets the fail state yet still delivers bytes, so the count
        // decides: 100000 bytes arrive as 65536 and 34464.
        if (in.gcount() > 0)
            crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end also sets failbit, so only badbit tells a real read error.
    if (in.bad()) return core::fail("cannot read the downloaded package");
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st, hash, sizeof hash);
    return check_signature(key, sig, hash, sizeof hash);
}

std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    std::size_t i = 0;
    while (i < comment.size()) {
        auto end = comment.find_first_of(" \t", i);
        auto field = comment.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // The colon must follow the name directly and the value must not be empty: for "version",
        // "version:1.2.0" gives "1.2.0", while "versions:2" and "version:" are passed over. The
        // first match wins.
        if (field.size() > name.size() + 1 && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return std::nullopt;
}

}  // namespace updater::minisign
