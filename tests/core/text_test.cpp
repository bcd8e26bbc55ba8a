/*
 * Pins down how core::text treats single bytes when it repairs UTF-8, vets header names and
 * values, trims and lower-cases. The cases stand alone and share no state; many sit on the border
 * between ASCII and multi-byte characters, where a bytewise helper and a Unicode-aware one must
 * differ.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, LossyUtf8ReplacesEveryInvalidByte) {
    // Each bad byte yields its own U+FFFD (EF BF BD), so the two-byte stump after "cut" gives two.
    // Some literals are split because a hex escape swallows every hex digit after it: unsplit, the
    // "e" of "end" would join \xFF.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF" "end", "bad\xEF\xBF\xBD" "end"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (auto& [in, want] : cases) EXPECT_EQ(core::text::utf8_lossy(in), want);
}

TEST(Text, HeaderChecksRefuseControlBytes) {
    EXPECT_TRUE(core::text::header_value_ok("Bearer abc\tdef"));
    EXPECT_FALSE(core::text::header_value_ok("a\r\nX-Injected: 1"));
    // The explicit length keeps the NUL and the "b"; from the bare literal the string would stop
    // at "a".
    EXPECT_FALSE(core::text::header_value_ok(std::string("a\0b", 3)));
    EXPECT_FALSE(core::text::header_value_ok("a\x7f"));
    EXPECT_TRUE(core::text::header_name_ok("X-Custom_1"));
    EXPECT_FALSE(core::text::header_name_ok("Bad Name"));
    EXPECT_FALSE(core::text::header_name_ok(""));
    EXPECT_TRUE(core::text::visible_ascii_or_tab("/a?b=c\t"));
    EXPECT_FALSE(core::text::visible_ascii_or_tab("/caf\xC3\xA9"));
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(core::text::trim_unicode_space(" \t/usr/bin/ffmpeg\n"), "/usr/bin/ffmpeg");
    // Strips U+00A0 and U+3000 in front and U+2009 behind, but keeps the inner space.
    EXPECT_EQ(core::text::trim_unicode_space("\xC2\xA0\xE3\x80\x80x y\xE2\x80\x89"), "x y");
    EXPECT_EQ(core::text::trim_unicode_space(" \xC2\xA0 "), "");
}

TEST(Text, AsciiHelpersLeaveOtherBytesAlone) {
    // Only the ASCII letters change: the T between the accented letters is lowered, their own
    // bytes are not.
    EXPECT_EQ(core::text::ascii_lower("Host: ÉTÉ\x80Z"), "host: ÉtÉ\x80z");
    EXPECT_EQ(core::text::trim_ascii_space("\t\v\f\r\n a b \r\n"), "a b");
    EXPECT_EQ(core::text::trim_ascii_space("\xC2\xA0a\xC2\xA0"), "\xC2\xA0a\xC2\xA0");  // no-break space kept
    EXPECT_EQ(core::text::trim_blanks(" \t value \t"), "value");
    // Line breaks are not blanks here, unlike in trim_ascii_space above.
    EXPECT_EQ(core::text::trim_blanks("\r\nvalue\n"), "\r\nvalue\n");
    EXPECT_EQ(core::text::trim_blanks(" \t "), "");
}
}  // namespace
