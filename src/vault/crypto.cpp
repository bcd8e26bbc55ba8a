/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL, draws keys and nonces from the
 * kernel's random source, and wipes buffers. An Aead is keyed once in its constructor; seal, open
 * and decrypt_unchecked then re-initialise the same context with a null cipher and a null key,
 * which keeps the key schedule and sets just the nonce and the direction. Setup failures end in a
 * panic, while a failed operation answers false. A process-wide observer, shared by
 * set_seal_observer and notify_seal, can be told about seals.
 */
#include "vault/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include "core/panic.hpp"

namespace vault {

namespace {

// Fetched once: an implicit fetch per context init costs a provider lookup each time.
const EVP_CIPHER* aes_256_gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) core::panic("AES-256-GCM is not available from OpenSSL");
    return cipher;
}

EVP_CIPHER_CTX* as_ctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

std::mutex observer_mu;
std::shared_ptr<const SealObserver> observer;  // guarded by observer_mu
// Mirrors whether an observer is set, so that notify_seal can return without taking the mutex in
// the usual case of none.
std::atomic<bool> observer_set{false};

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues behind the bytes already filled.
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            core::panic("the secure random source is unavailable");
        }
        got += static_cast<std::size_t>(n);
    }
}

Key random_key() {
    Key k;
    fill_random(k);
    return k;
}

Nonce random_nonce() {
    Nonce n;
    fill_random(n);
    return n;
}

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Aead::Aead(const Key& key) {
    auto* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) core::panic("out of memory for a cipher context");
    if (EVP_CipherInit_ex2(ctx, aes_256_gcm(), key.data(), nullptr, 1, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        core::panic("AES-256-GCM key setup failed");
    }
    ctx_ = ctx;
}

Aead::~Aead() {
    if (ctx_) EVP_CIPHER_CTX_free(as_ctx(ctx_));  // frees and cleanses the key schedule
}

// The source is left with a null context, so the context is freed once; a moved-from Aead may only
// be destroyed or assigned to.
Aead::Aead(Aead&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }

Aead& Aead::operator=(Aead&& o) noexcept {
    if (this != &o) {
        if (ctx_) EVP_CIPHER_CTX_free(as_ctx(ctx_));
        ctx_ = o.ctx_;
        o.ctx_ = nullptr;
    }
    return *this;
}

bool Aead::seal(const Nonce& nonce, std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
    auto* ctx = as_ctx(ctx_);
    // OpenSSL takes lengths as int; a larger size would not survive the cast below.
    if (plaintext.size() > INT_MAX) return false;
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 1, nullptr) != 1) return false;
    int len = 0;
    // Empty plaintext skips the update, and `out` then receives the 16-byte tag alone.
    if (!plaintext.empty() &&
        EVP_CipherUpdate(ctx, out, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return false;
    int fin = 0;
    if (EVP_CipherFinal_ex(ctx, out + len, &fin) != 1) return false;
    if (static_cast<std::size_t>(len + fin) != plaintext.size()) return false;
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len), out + plaintext.size()) == 1;
}

bool Aead::open(const Nonce& nonce, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    auto* ctx = as_ctx(ctx_);
    if (sealed.size() < tag_len || sealed.size() - tag_len > INT_MAX) return false;
    const std::size_t n = sealed.size() - tag_len;
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 0, nullptr) != 1) return false;
    int len = 0;
    if (n > 0 && EVP_CipherUpdate(ctx, out, &len, sealed.data(), static_cast<int>(n)) != 1) return false;
    std::uint8_t tag[tag_len];
    std::copy_n(sealed.data() + n, tag_len, tag);
    // The expected tag has to be set before the final call, which does the comparison. Until that
    // call succeeds, `out` already holds decrypted but unverified bytes.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_len), tag) != 1) return false;
    int fin = 0;
    return EVP_CipherFinal_ex(ctx, out + len, &fin) == 1;
}

// Stops after the update and makes no final call, because there is no tag to compare. The next
// operation's init resets the state left in the context.
bool Aead::decrypt_unchecked(const Nonce& nonce, std::span<const std::uint8_t> ciphertext, std::uint8_t* out) {
    auto* ctx = as_ctx(ctx_);
    if (ciphertext.size() > INT_MAX) return false;
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 0, nullptr) != 1) return false;
    int len = 0;
    if (!ciphertext.empty() &&
        EVP_CipherUpdate(ctx, out, &len, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1)
        return false;
    return static_cast<std::size_t>(len) == ciphertext.size();
}

void set_seal_observer(SealObserver fn) {
    std::lock_guard lock(observer_mu);
    observer = fn ? std::make_shared<const SealObserver>(std::move(fn)) : nullptr;
    observer_set.store(static_cast<bool>(observer), std::memory_order_release);
}

void notify_seal(const Key& key, std::uint64_t chunk, std::span<const std::uint8_t> plaintext) {
    if (!observer_set.load(std::memory_order_acquire)) return;
    std::shared_ptr<const SealObserver> fn;
    {
        std::lock_guard lock(observer_mu);
        // The copied pointer keeps the observer alive if another thread replaces it meanwhile, and
        // calling it after the lock is released lets it call set_seal_observer without a deadlock.
        fn = observer;
    }
    if (fn) (*fn)(key, chunk, plaintext);
}

}  // namespace vault
