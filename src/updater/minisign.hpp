#pragma once
// Minisign signatures (Ed25519 through libsodium).
//
// A public key file is an "untrusted comment:" line and the Base64 of "Ed", an 8-byte key id and
// the 32-byte key. A signature file is an "untrusted comment:" line, the Base64 of the algorithm
// ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash is), the key id and the 64-byte
// signature, a "trusted comment: <text>" line, and the Base64 of the global signature over the
// signature bytes followed by the comment text. Both signatures must verify.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text, or its key line alone.
core::Result<PublicKey> parse_public_key(std::string_view text);
core::Result<Signature> parse_signature(std::string_view text);
// Standard Base64 (with padding), as the feed and the build carry both files.
core::Result<std::string> decode_base64(std::string_view text);

// A public key and a signature given as the Base64 of their files, the way the build carries the
// key and the update feed the signature.
struct KeyAndSignature {
    PublicKey key;
    Signature signature;
};
core::Result<KeyAndSignature> read_files(std::string_view key_base64, std::string_view signature_base64);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, most significant first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks the key id, the trusted comment's global signature and the signature of `data`.
core::Status verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same for a file, read in pieces when the signature is over its hash; a legacy signature
// needs the whole file in memory, which `max_in_memory` bounds.
core::Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file,
                         std::uint64_t max_in_memory);

// The value of a "<name>:<value>" field of a trusted comment (fields split at tabs and spaces).
std::optional<std::string> comment_field(std::string_view comment, std::string_view name);

}  // namespace updater::minisign
