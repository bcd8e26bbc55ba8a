/*
 * Checks, trims and lower-cases UTF-8 held in plain byte strings, without locale or library
 * tables. valid_utf8 is the gate: trim decodes code points without bounds checks of its own, so
 * text from outside has to pass valid_utf8 first. lower_for_markers works on bytes and needs no
 * such check.
 */
#include "compositing/text.hpp"

#include <cstdint>

namespace compositing::text {

namespace {

// Decodes the code point starting at s[i] (valid UTF-8 assumed); sets len to its byte length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    // The lead byte alone gives the length, and the following bytes are read unchecked. E2 84 AA
    // gives 0x2000 | 0x100 | 0x2A, which is U+212A.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { len = 1; return b; }
    if (b < 0xE0) { len = 2; return ((b & 0x1F) << 6) | (s[i + 1] & 0x3F); }
    if (b < 0xF0) { len = 3; return ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); }
    len = 4;
    return ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs end > 0. Steps back over continuation bytes (10xxxxxx) to the lead byte.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        // The least code point that needs n bytes; a smaller one is an overlong form. C0 80
        // decodes to 0, below 0x80, and is refused.
        char32_t min;
        if (b < 0x80) { ++i; continue; }
        if ((b & 0xE0) == 0xC0) { n = 2; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { n = 3; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
        else return false;
        // This and the continuation check must come before decode_at, which would otherwise read
        // past the end.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        std::size_t len;
        char32_t c = decode_at(s, i, len);
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!is_white_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    // Stops at begin, so text that is all white space gives an empty view. The result points into
    // the caller's buffer.
    while (end > begin) {
        std::size_t start = previous_start(s, end), len;
        if (!is_white_space(decode_at(s, start, len))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string lower_for_markers(std::string_view s) {
    static constexpr std::string_view kelvin = "\xE2\x84\xAA";  // U+212A
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // Three bytes become one here, so offsets in the result may not match the input.
        if (s.substr(i, kelvin.size()) == kelvin) {
            out.push_back('k');
            i += kelvin.size();
            continue;
        }
        char c = s[i++];
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

}  // namespace compositing::text
