/*
 * Mixes each whole 8-byte word into four state words with C rounds, then a closing word with the
 * tail and the length, and ends with D rounds that give the 64-bit hash.
 */
#pragma once
// SipHash with C compression and D finalisation rounds over a byte string.

#include <cstdint>
#include <string_view>

namespace vod_proxy {

template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    // Builds the word by shifts, lowest byte first, so the host's byte order does not matter; the
    // unsigned cast keeps bytes from 0x80 up from sign-extending.
    auto word = [&](std::size_t at, std::size_t n) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
        return m;
    };
    const std::size_t full = data.size() / 8 * 8;
    for (std::size_t at = 0; at < full; at += 8) {
        const std::uint64_t m = word(at, 8);
        v3 ^= m;
        for (int i = 0; i < C; ++i) round();
        v0 ^= m;
    }
    // For 11 bytes, full is 8: the 3 left over fill the low bytes and 11 the top one.
    const std::uint64_t b = (std::uint64_t{data.size()} << 56) | word(full, data.size() - full);
    v3 ^= b;
    for (int i = 0; i < C; ++i) round();
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace vod_proxy
