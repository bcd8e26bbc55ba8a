/*
 * Checks which IP addresses count as globally routable and which strings are read as numeric IPv4
 * addresses. Two tables, one per address family, pair an address with the expected verdict and run
 * through the same predicate. A third table gives numeric spellings with the dotted address they
 * stand for, or nullptr where the parser must refuse.
 */
#include "safe_fetch/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ip = boost::asio::ip;

// One table row: the address as text, and whether the predicate must accept it.
struct Case {
    const char* address;
    bool routable;
};

// Both edges of every refused range, the neighbours just outside them, and the test nets that
// stay allowed.
const Case v4_cases[] = {
    {"0.0.0.0", false},          {"0.255.255.255", false},   {"1.0.0.0", true},
    {"9.255.255.255", true},     {"10.0.0.0", false},        {"10.255.255.255", false},
    {"11.0.0.0", true},          {"100.63.255.255", true},   {"100.64.0.0", false},
    {"100.127.255.255", false},  {"100.128.0.0", true},      {"126.255.255.255", true},
    {"127.0.0.0", false},        {"127.255.255.255", false}, {"128.0.0.0", true},
    {"169.253.255.255", true},   {"169.254.0.0", false},     {"169.254.255.255", false},
    {"169.255.0.0", true},       {"172.15.255.255", true},   {"172.16.0.0", false},
    {"172.31.255.255", false},   {"172.32.0.0", true},       {"192.167.255.255", true},
    {"192.168.0.0", false},      {"192.168.255.255", false}, {"192.169.0.0", true},
    {"198.17.255.255", true},    {"198.18.0.0", false},      {"198.19.255.255", false},
    {"198.20.0.0", true},        {"223.255.255.255", true},  {"224.0.0.0", false},
    {"239.255.255.255", false},  {"240.0.0.0", false},       {"255.255.255.255", false},
    // Protocol assignments and documentation ranges are nobody's server.
    {"191.255.255.255", true},   {"192.0.0.0", false},       {"192.0.0.170", false},
    {"192.0.1.255", true},       {"192.0.2.1", false},       {"192.0.3.0", true},
    {"198.51.99.255", true},     {"198.51.100.7", false},    {"198.51.101.0", true},
    {"203.0.112.255", true},     {"203.0.113.9", false},     {"203.0.114.0", true},
    {"8.8.8.8", true},
};

const Case v6_cases[] = {
    {"::", false},
    {"::1", false},
    {"::2", false},  // IPv4-compatible 0.0.0.2, inside 0/8
    {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"fc00::", false},
    {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"fe00::", true},
    {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"fe80::", false},
    {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"fec0::1", false},  // the old site-local range
    {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"ff00::", false},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"2001:db7:ffff::1", true},
    {"2001:db8::1", false},  // documentation
    {"2001:db9::", true},
    {"3ffe:ffff::1", true},
    {"3fff::1", false},      // documentation
    {"3fff:fff::", false},
    {"3fff:1000::", true},
    {"2606:4700::1111", true},
    // IPv4-mapped
    {"::ffff:127.0.0.1", false},
    {"::ffff:10.1.2.3", false},
    {"::ffff:8.8.8.8", true},
    {"::ffff:198.51.100.7", false},
    {"::ffff:198.51.99.7", true},
    // IPv4-compatible
    {"::127.0.0.1", false},
    {"::192.168.1.1", false},
    {"::8.8.8.8", true},
    // NAT64 well-known prefix, and a neighbour outside it
    {"64:ff9b::127.0.0.1", false},
    {"64:ff9b::a9fe:a9fe", false},  // 169.254.169.254
    {"64:ff9b::8.8.8.8", true},
    {"64:ff9b:0:0:1:0:7f00:1", true},  // not the /96 prefix any more
    // local-use NAT64 /48: IPv4 in bytes 6-7 and 9-10
    {"64:ff9b:1:7f00:0:100::", false},  // 127.0.0.1
    {"64:ff9b:1:808:8:800::", true},  // 8.8.8.8
    // 6to4
    {"2002:7f00:1::", false},
    {"2002:c0a8:101::1", false},
    {"2002:808:808::1", true},
    // Teredo: server 65.54.227.120, client inverted in the last 32 bits
    {"2001:0:4136:e378:8000:63bf:80ff:fffe", false},  // client 127.0.0.1
    {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", true},   // client 8.8.8.8
    {"2001:0:a01:203:8000:63bf:f7f7:f7f7", false},    // server 10.1.2.3
    {"2001:1::1", true},                              // outside the Teredo /32
};

TEST(IsGloballyRoutable, Ipv4Table) {
    for (const auto& c : v4_cases) {
        SCOPED_TRACE(c.address);
        // make_address throws on malformed text, so a typing error in the table fails the test
        // instead of passing as a refused address.
        EXPECT_EQ(safe_fetch::is_globally_routable(ip::make_address(c.address)), c.routable);
    }
}

TEST(IsGloballyRoutable, Ipv6Table) {
    for (const auto& c : v6_cases) {
        SCOPED_TRACE(c.address);
        // The address is passed in its IPv6 form even when it is IPv4-mapped, so unwrapping is
        // left to the predicate.
        EXPECT_EQ(safe_fetch::is_globally_routable(ip::make_address(c.address)), c.routable);
    }
}

// One to four parts are accepted, each decimal, octal with a leading 0, or hex with 0x. The last
// part fills all bytes that remain: in 10.0x10203 the value 0x010203 covers three bytes and gives
// 10.1.2.3.
TEST(ParseIpv4Number, AcceptsEveryNumericFormAndRefusesNames) {
    struct Form {
        const char* text;
        const char* address;  // nullptr: not a number
    };
    // The refused rows mark the limits. 4294967296 is 2^32, one too many for a single part, and in
    // 1.2.65536 the last part has only two bytes, so 65535 is its maximum. 08 fails because 8 is
    // not an octal digit. One trailing dot is allowed, but an empty part between dots is not, and
    // a bare 0x counts as zero.
    const Form forms[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.1", "127.0.0.1"},
        {"127.0.1", "127.0.0.1"},
        {"2130706433", "127.0.0.1"},
        {"0x7f000001", "127.0.0.1"},
        {"0x7f.0.0.1", "127.0.0.1"},
        {"0177.0.0.01", "127.0.0.1"},
        {"017700000001", "127.0.0.1"},
        {"10.0x10203", "10.1.2.3"},
        {"127.0.0.1.", "127.0.0.1"},
        {"0", "0.0.0.0"},
        {"0x", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"4294967295", "255.255.255.255"},
        {"4294967296", nullptr},
        {"256.0.0.1", nullptr},
        {"1.2.3.256", nullptr},
        {"1.2.65536", nullptr},
        {"1.2.3.4.5", nullptr},
        {"08.0.0.1", nullptr},
        {"0x7g.0.0.1", nullptr},
        {"1..2", nullptr},
        {"", nullptr},
        {"example.com", nullptr},
        {"127.0.0.1.example", nullptr},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.text);
        auto got = safe_fetch::parse_ipv4_number(f.text);
        // A null address marks a row that must be refused, so there is no text to compare.
        if (!f.address) {
            EXPECT_FALSE(got.has_value());
        } else {
            // Ends the test here when nothing was parsed, since the next line dereferences the
            // optional.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->to_string(), f.address);
        }
    }
}

}  // namespace
