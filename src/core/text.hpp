#pragma once
// Small text helpers shared by the native modules.

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace core::text {

// Decodes UTF-8 leniently: every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab.
bool visible_ascii_or_tab(std::string_view s);

// True when a header value may be put on the wire: no NUL, CR, LF or other control byte except tab.
bool header_value_ok(std::string_view s);

// True for a header name made of RFC 9110 token characters only (and not empty).
bool header_name_ok(std::string_view s);

// Control characters (C0 and DEL) written as visible escapes: "\\r", "\\n", "\\t", else "\\xNN".
// What comes from outside cannot start a new log line or hide one.
std::string escape_controls(std::string_view s);

// A value quoted in an error text: controls escaped, cut to `limit` bytes (at a UTF-8 boundary)
// with "…" when longer.
std::string excerpt(std::string_view s, std::size_t limit = 80);

// ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A-Z lowered; every other byte (UTF-8 included) kept as it is.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Removes ASCII white space from both ends.
inline std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Removes spaces and tabs from both ends (HTTP's optional white space).
inline std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Removes Unicode white space from both ends.
std::string_view trim_unicode_space(std::string_view s);

// A JSON value as record readers name it in their errors: "integer `5`", "string \"a\"", "map".
std::string describe_json(const boost::json::value& v);

}  // namespace core::text
