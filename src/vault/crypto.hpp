#pragma once
// AES-256-GCM as the vault uses it everywhere: 12-byte nonce, 16-byte tag appended, no associated
// data. An Aead keeps one OpenSSL context with the key schedule for its whole life and only sets a
// new nonce per operation. An Aead is not thread-safe: each owner (a container writer, a response
// stream, one index read) holds its own.

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace vault {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

inline constexpr std::size_t tag_len = 16;

// Bytes from the system's cryptographically secure generator.
void fill_random(std::span<std::uint8_t> out);
Key random_key();
Nonce random_nonce();
// Wipes a buffer that held key material.
void wipe(std::span<std::uint8_t> bytes);

class Aead {
public:
    explicit Aead(const Key& key);
    ~Aead();
    Aead(Aead&& o) noexcept;
    Aead& operator=(Aead&& o) noexcept;
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;

    // Writes plaintext.size() + 16 bytes to `out`. False when the cipher fails.
    bool seal(const Nonce& nonce, std::span<const std::uint8_t> plaintext, std::uint8_t* out);
    // `sealed` holds ciphertext and tag; writes sealed.size() - 16 bytes to `out`. False when the
    // input is shorter than a tag or fails its check; nothing written to `out` may then be used.
    bool open(const Nonce& nonce, std::span<const std::uint8_t> sealed, std::uint8_t* out);
    // Decrypts without checking any tag (the keystream alone): for comparing a torn chunk's bytes
    // with what is about to be sealed under the same nonce. Never releases plaintext to a reader.
    bool decrypt_unchecked(const Nonce& nonce, std::span<const std::uint8_t> ciphertext, std::uint8_t* out);

private:
    void* ctx_ = nullptr;  // EVP_CIPHER_CTX
};

// Observer of every seal of content (chunks); tests use it to check that no (key, chunk) pair ever
// seals two different plaintexts. Set it before any writer runs; null by default.
using SealObserver = std::function<void(const Key& key, std::uint64_t chunk, std::span<const std::uint8_t> plaintext)>;
void set_seal_observer(SealObserver observer);
void notify_seal(const Key& key, std::uint64_t chunk, std::span<const std::uint8_t> plaintext);

}  // namespace vault
