/*
 * Checks the text helpers for bytes that may not be valid UTF-8: lossy repair, cleaning of track
 * names, reading of header strings and trimming. Each test passes literal input to one helper and
 * compares the exact output bytes, with EF BF BD standing for the replacement character U+FFFD.
 */
#include "matroska/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace matroska;

namespace {

// A bare literal ends at its first NUL here, so inputs containing NULs are passed as a std::string
// with an explicit length.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    // Some literals are split in two because a hex escape takes in all hex digits that follow:
    // "\xFFb" would be read as one escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                           // truncated at the end
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},               // one U+FFFD for a cut 3-byte sequence
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong: each byte on its own
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(bytes(in)), out) << testing::PrintToString(in);
}

TEST(Text, SanitizeDropsControlsAndKeeps200Characters) {
    // U+0085 is a control character and is dropped, while the no-break space U+00A0 stays.
    EXPECT_EQ(sanitize_track_text("a\tb\nc\x7F" "d\xC2\x85" "e\xC2\xA0" "f"), "abcde\xC2\xA0" "f");
    // 300 characters with tabs among them: tabs go first, then the first 200 remain.
    std::string name;
    // Each tenth character is a tab, so 270 of 300 are left after cleaning and the cut to 200
    // still applies.
    for (int i = 0; i < 300; ++i) name += (i % 10 == 9) ? '\t' : static_cast<char>('a' + i % 26);
    std::string expected;
    for (char c : name)
        if (c != '\t' && expected.size() < 200) expected += c;
    EXPECT_EQ(sanitize_track_text(name), expected);
    // Characters, not bytes, are counted.
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
    // 200 characters of two bytes each make 400 bytes.
    EXPECT_EQ(sanitize_track_text(accents).size(), 400u);
}

TEST(Text, Latin1StringDropsTrailingNulsAndRepairs) {
    EXPECT_EQ(latin1_string(bytes(std::string("eng\0\0", 5))), "eng");
    // A NUL in the middle is removed too, and the text behind it is kept.
    EXPECT_EQ(latin1_string(bytes(std::string("e\0ng", 4))), "eng");
    // A lone E9 byte is repaired as invalid UTF-8, not converted to the accented letter it is in
    // Latin-1.
    EXPECT_EQ(latin1_string(bytes("fr\xE9")), "fr\xEF\xBF\xBD");
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim_space(" \t\xC2\xA0hi\xE3\x80\x80\n"), "hi");
    EXPECT_EQ(trim_space_end(" hi \r\n"), " hi");
    EXPECT_EQ(trim_space("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim_space(" \xE2\x80\x83 "), "");
}

}  // namespace
