#pragma once
// URL front end: parses URL texts the way the page's browser engine does (the WHATWG URL rules) and
// hands out Boost.URL values in that normalised form. Everything in the core that takes a URL from
// outside goes through here, so the address checked is the address used.
//
// Normalisation: leading and trailing C0 controls and spaces are cut, tabs and line breaks dropped;
// for the special schemes (http, https, ws, wss, ftp, file) "\" counts as "/", slashes before the
// host are forgiven and an empty path becomes "/"; the scheme and domains are lower-cased, domains
// percent-decoded and IDNA-encoded, IPv4 hosts in any form the URL Standard accepts ("127.1",
// "0x7f.0.0.1", "2130706433") written in dotted decimal, IPv6 hosts in canonical form; a port equal
// to the scheme's default is dropped; "." and ".." path segments are resolved; characters a URI may
// not carry are percent-encoded (existing escapes are kept).
//
// All functions are pure and safe from any thread.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::url {

// Parses an absolute URL. The error is the parser's message, e.g. "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid domain character".
Result<boost::urls::url> parse(std::string_view text);

// Resolves `reference` (absolute, scheme-relative or relative) against `base`, as a browser resolves
// a link or a Location header.
Result<boost::urls::url> resolve(const boost::urls::url_view& base, std::string_view reference);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special(std::string_view scheme);
// True for the schemes http and https.
bool is_http(const boost::urls::url_view& u);
// The port in use: the explicit one, else the scheme's default, else none.
std::optional<std::uint16_t> effective_port(const boost::urls::url_view& u);

// True when both texts parse as absolute URLs with the same scheme, host and effective port.
bool is_same_origin(std::string_view a, std::string_view b);
bool is_same_origin(const boost::urls::url_view& a, const boost::urls::url_view& b);

// An address as the logs may show it: scheme, host, port and path only (no user information, query
// or fragment, which may carry an activation code or a token); the path still goes through the
// log's redactor. A text that does not parse is not shown at all.
std::string for_log(std::string_view text);

}  // namespace core::url
