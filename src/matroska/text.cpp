/*
 * Repairs, cleans and trims text taken from Matroska payloads. Raw bytes first pass through the
 * lossy decoder, which replaces each malformed part with U+FFFD; the other routines step by whole
 * code points and rely on that valid result. The trimming functions return views into their
 * argument, so its storage must outlive them.
 */
#include "matroska/text.hpp"

#include <cstdint>

namespace matroska {

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_cont(std::uint8_t c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence starting at b[i], or 0 with `prefix` set to the bytes that form
// the maximal invalid subpart (at least 1).
std::size_t valid_sequence(Bytes b, std::size_t i, std::size_t& prefix) {
    const std::uint8_t c = b[i];
    std::size_t need;
    // Some lead bytes narrow this range: E0 and F0 to exclude overlong forms, ED to exclude
    // surrogates, and F4 to stay within U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 and above, and stray continuation bytes can never start a sequence, so just
        // this byte is replaced.
        prefix = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= b.size()) break;
        const std::uint8_t d = b[i + k];
        if (k == 1 ? (d < lo || d > hi) : !is_cont(d)) break;
    }
    if (k > need) return need + 1;
    // For E2 82 41 the loop stops at 41 with k = 2: the first two bytes become one replacement and
    // 41 is decoded afresh as "A".
    prefix = k;
    return 0;
}

// Decodes one code point of valid UTF-8 at s[i]; advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E2 82 AC starts with 2 and ends as U+20AC.
    char32_t cp = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    i += n + 1;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}
}  // namespace

std::string utf8_lossy(Bytes b) {
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        // Runs of ASCII are the common case.
        std::size_t j = i;
        while (j < b.size() && b[j] < 0x80) ++j;
        out.append(reinterpret_cast<const char*>(b.data()) + i, j - i);
        i = j;
        if (i >= b.size()) break;
        std::size_t prefix = 0;
        const std::size_t n = valid_sequence(b, i, prefix);
        if (n) {
            out.append(reinterpret_cast<const char*>(b.data()) + i, n);
            i += n;
        } else {
            out.append(replacement);
            // The prefix is at least 1, so the loop always advances.
            i += prefix;
        }
    }
    return out;
}

std::string sanitize_track_text(std::string_view text) {
    std::string out;
    // A code point takes at most four bytes in UTF-8, so this bounds the reservation for long
    // input.
    out.reserve(text.size() < 4 * max_track_text_chars ? text.size() : 4 * max_track_text_chars);
    std::size_t kept = 0;
    std::size_t i = 0;
    while (i < text.size() && kept < max_track_text_chars) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(text, i);
        // Control characters (C0, DEL and C1) are dropped before counting, so they do not use up
        // the length limit.
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
        out.append(text.substr(start, i - start));
        ++kept;
    }
    return out;
}

std::string latin1_string(Bytes b) {
    // The bytes are decoded as UTF-8, so a lone E9 becomes U+FFFD.
    std::string s = utf8_lossy(b);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return sanitize_track_text(s);
}

std::string_view trim_space_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        // White space such as U+00A0 takes several bytes, so the whole code point is decoded, on a
        // copy of the index because decoding advances it.
        std::size_t i = start;
        if (!is_white_space(next_code_point(s, i))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t i = begin;
        if (!is_white_space(next_code_point(s, i))) break;
        begin = i;
    }
    return trim_space_end(s.substr(begin));
}

}  // namespace matroska
