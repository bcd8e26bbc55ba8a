#pragma once
// Which addresses the manifest probe may connect to. Pure functions, safe from any thread.

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace safe_fetch {

// False for addresses that are not public: IPv4 0/8, 10/8, 100.64/10, 127/8, 169.254/16,
// 172.16/12, 192.168/16, 198.18/15, 224/4, 240/4; IPv6 ::, ::1, fc00::/7, fe80::/10, ff00::/8.
// IPv6 addresses that carry an IPv4 address are judged by that address: IPv4-mapped
// (::ffff:0:0/96), IPv4-compatible (::/96), NAT64 (64:ff9b::/96 and the local-use 64:ff9b:1::/48),
// 6to4 (2002::/16) and Teredo (2001::/32, both its server and its client address).
bool is_globally_routable(const boost::asio::ip::address& address);
bool is_globally_routable(const boost::asio::ip::address_v4& address);
bool is_globally_routable(const boost::asio::ip::address_v6& address);

// Reads an IPv4 host in every form the system resolver and the URL Standard accept as a number:
// one to four parts, each decimal, octal (leading 0) or hexadecimal (0x), the last part filling the
// remaining bytes ("127.1", "0x7f.0.0.1", "2130706433", "017700000001"), with an optional trailing
// dot. None when the text is not such a number (a name to look up).
std::optional<boost::asio::ip::address_v4> parse_ipv4_number(std::string_view host);

}  // namespace safe_fetch
