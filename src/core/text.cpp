/*
 * Checks, repairs and quotes text that comes from outside, before it goes into headers, logs or
 * error messages. utf8_lossy() walks its input with valid_sequence(), and excerpt() passes what it
 * keeps through escape_controls(). The functions share no state, and the trimming one returns a
 * view into the caller's text.
 */
#include "core/text.hpp"

#include <cstdint>

#include <boost/json.hpp>
#include <fmt/format.h>

namespace core::text {

namespace {
// Length of the valid UTF-8 sequence at s[i], 0 when none starts there.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    // 0xC0, 0xC1 and bytes above 0xF4 never start a valid sequence, and neither does a
    // continuation byte. The mask keeps the payload bits of the lead byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 would give 0) and values above the Unicode range; the next
    // line rejects surrogates.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}
}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = valid_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so E2 82 followed by "A" gives two U+FFFD and then "A",
            // and no valid character is swallowed.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool visible_ascii_or_tab(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

bool header_value_ok(std::string_view s) {
    // Bytes from 0x80 up pass here, unlike in visible_ascii_or_tab(). The unsigned type keeps them
    // from comparing as negative.
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

bool header_name_ok(std::string_view s) {
    if (s.empty()) return false;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    for (unsigned char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  extra.find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

std::string excerpt(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return escape_controls(s);
    // s[cut] is the first byte left out, and it exists because s is longer than limit. Stepping
    // back over continuation bytes keeps a character whole: "abc€" with limit 4 is cut to "abc".
    // The limit counts bytes before escaping, so the result can be longer.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return escape_controls(s.substr(0, cut)) + "\u2026";
}

std::string_view trim_unicode_space(std::string_view s) {
    // Length of a white-space code point at the front of `t`, 0 when none.
    auto space_at_front = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        unsigned char c = t[0];
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        static constexpr std::string_view multi[] = {
            "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
            "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
            "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
            "\xE3\x80\x80"};
        for (auto m : multi)
            if (t.substr(0, m.size()) == m) return m.size();
        return 0;
    };
    auto space_at_back = [&](std::string_view t) -> std::size_t {
        // Tries the last 1, 2 and 3 bytes, 3 being the longest entry in the table. The match must
        // fill the whole suffix: for a text ending in C2 A0, the lone A0 fails and the pair
        // matches.
        for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
            if (space_at_front(t.substr(t.size() - n)) == n) return n;
        return 0;
    };
    while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
    return s;
}

std::string describe_json(const boost::json::value& v) {
    namespace json = boost::json;
    switch (v.kind()) {
        case json::kind::null: return "null";
        case json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
        case json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
        case json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
        case json::kind::double_: return fmt::format("floating point `{}`", v.get_double());
        // Serializing adds the quotes and escapes, so control characters in the string stay
        // visible.
        case json::kind::string: return fmt::format("string {}", json::serialize(v));
        case json::kind::array: return "sequence";
        case json::kind::object: return "map";
    }
    return "value";
}

}  // namespace core::text
