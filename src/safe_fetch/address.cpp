/*
 * Decides from the bits of an address alone whether it counts as public, and turns numeric IPv4
 * host texts into addresses. IPv4 verdicts come from routable_v4, which walks one table of refused
 * ranges. The IPv6 overload first looks for forms that carry an IPv4 address and hands that part
 * to the same table, then tests the IPv6-only ranges; whatever matches none of them is accepted.
 * parse_ipv4_number reads the number forms of a host, so a caller can vet such a host without a
 * lookup. Nothing here keeps state or does I/O.
 */
#include "safe_fetch/address.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace safe_fetch {

namespace ip = boost::asio::ip;

namespace {

struct V4Range {
    std::uint32_t base;
    int prefix;
};

// Packs the first octet into the highest byte, the layout that address_v4::to_uint and word_at
// also give, so all three can be compared directly.
constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
}

constexpr std::array<V4Range, 14> refused_v4 = {{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},  // protocol assignments
    {v4(192, 0, 2, 0), 24},  // documentation (TEST-NET-1, -2, -3)
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},  // holds 255.255.255.255
}};

bool in_range(std::uint32_t a, V4Range r) {
    const std::uint32_t mask = r.prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - r.prefix);
    return (a & mask) == r.base;
}

bool routable_v4(std::uint32_t a) {
    for (auto r : refused_v4)
        if (in_range(a, r)) return false;
    return true;
}

using Bytes = ip::address_v6::bytes_type;

// Reads four bytes, highest first. The caller must keep i at 12 or below, as the address has 16
// bytes.
std::uint32_t word_at(const Bytes& b, std::size_t i) {
    return (std::uint32_t(b[i]) << 24) | (std::uint32_t(b[i + 1]) << 16) | (std::uint32_t(b[i + 2]) << 8) | b[i + 3];
}

// Tests the half-open range from..to, so zero(b, 0, 12) leaves the last four bytes out.
bool zero(const Bytes& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Parses one part of a numeric IPv4 host; none when it is not a number in that base.
std::optional<std::uint64_t> parse_part(std::string_view s) {
    // An empty part comes from text such as "1..2" or a lone dot and makes the whole host a name.
    if (s.empty()) return std::nullopt;
    unsigned base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
        if (s.empty()) return std::uint64_t(0);  // "0x" alone counts as zero, as the URL Standard says
    } else if (s.size() >= 2 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        value = value * base + d;
        // Checking after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit product cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return value;
}

}  // namespace

bool is_globally_routable(const ip::address_v4& address) { return routable_v4(address.to_uint()); }

bool is_globally_routable(const ip::address_v6& address) {
    const Bytes b = address.to_bytes();
    const std::uint32_t last = word_at(b, 12);

    // ::/96: the unspecified address, loopback, and the IPv4-compatible form.
    if (zero(b, 0, 12)) {
        if (last == 0 || last == 1) return false;
        return routable_v4(last);
    }
    // ::ffff:0:0/96, IPv4-mapped.
    if (zero(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) return routable_v4(last);
    // 64:ff9b::/96, NAT64.
    if (word_at(b, 0) == 0x0064FF9B && zero(b, 4, 12)) return routable_v4(last);
    // 64:ff9b:1::/48, local-use NAT64: the IPv4 address sits in bytes 6-7 and 9-10 around the zero byte 8.
    if (word_at(b, 0) == 0x0064FF9B && b[4] == 0x00 && b[5] == 0x01)
        return routable_v4((std::uint32_t(b[6]) << 24) | (std::uint32_t(b[7]) << 16) | (std::uint32_t(b[9]) << 8) |
                           b[10]);
    // 2002::/16, 6to4: the IPv4 address follows the prefix.
    if (b[0] == 0x20 && b[1] == 0x02) return routable_v4(word_at(b, 2));
    // 2001::/32, Teredo: the server's IPv4 address, then the client's with every bit inverted.
    if (word_at(b, 0) == 0x20010000) return routable_v4(word_at(b, 4)) && routable_v4(~last);

    if (word_at(b, 0) == 0x20010DB8) return false;            // 2001:db8::/32, documentation
    if (b[0] == 0x3F && b[1] == 0xFF && (b[2] & 0xF0) == 0) return false;  // 3fff::/20, documentation
    if ((b[0] & 0xFE) == 0xFC) return false;                   // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // fec0::/10, site-local
    if (b[0] == 0xFF) return false;                            // ff00::/8
    return true;
}

bool is_globally_routable(const ip::address& address) {
    return address.is_v4() ? is_globally_routable(address.to_v4()) : is_globally_routable(address.to_v6());
}

std::optional<ip::address_v4> parse_ipv4_number(std::string_view host) {
    if (host.empty()) return std::nullopt;
    // Takes off one dot only: "127.1." is read like "127.1", while "127.1.." keeps an empty last
    // part and is refused.
    if (host.back() == '.') host.remove_suffix(1);
    std::vector<std::uint64_t> parts;
    while (true) {
        auto dot = host.find('.');
        auto part = parse_part(host.substr(0, dot));
        if (!part) return std::nullopt;
        parts.push_back(*part);
        if (parts.size() > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) return std::nullopt;
        value |= parts[i] << (8 * (3 - i));
    }
    const std::uint64_t last = parts.back();
    // The last part fills the bytes that the earlier ones leave. For "127.1" the loop has put 127
    // into the top byte, last_bytes is 3, the limit is 2^24, and the result is 127.0.0.1. With one
    // part the limit is 2^32, which is why the shift is done in 64 bits.
    const std::size_t last_bytes = 4 - (parts.size() - 1);
    if (last >= (std::uint64_t(1) << (8 * last_bytes))) return std::nullopt;
    value |= last;
    return ip::address_v4(static_cast<std::uint32_t>(value));
}

}  // namespace safe_fetch
