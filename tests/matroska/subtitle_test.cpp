/*
 * Checks how one subtitle payload becomes plain text and which codec ID strings are recognised.
 * The first test runs a table of payloads through decode_subtitle by way of a small string helper;
 * the second maps ID strings to codecs. In both, an empty optional is the normal answer for
 * nothing to show or not supported.
 */
#include "matroska/subtitle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace matroska;

namespace {

// Copies the text into a byte vector that outlives the call, since the decoder takes bytes. They
// need not be valid UTF-8.
std::optional<std::string> decode(SubtitleCodec c, std::string_view s) {
    const std::vector<std::uint8_t> b(s.begin(), s.end());
    return decode_subtitle(c, b);
}

struct Case {
    const char* what;
    SubtitleCodec codec;
    std::string in;
    // Holds nullopt, not an empty string, when nothing visible is left.
    std::optional<std::string> out;
};

TEST(Subtitle, DecodesToPlainText) {
    // Plain text loses white space only at its end, ASS text at both ends. ASS text begins after
    // the eighth comma, and later commas belong to it. Override blocks are removed before escapes
    // are read: x\{\b1}Ny first becomes x\Ny, then a line break. An unclosed block drops the rest
    // of the text.
    const std::vector<Case> cases = {
        {"utf8 crlf at end", SubtitleCodec::utf8, "Hello\r\n", "Hello"},
        {"utf8 line endings", SubtitleCodec::utf8, "a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"utf8 keeps leading space", SubtitleCodec::utf8, "  x \t\n", "  x"},
        {"utf8 blank", SubtitleCodec::utf8, " \r\n\t", std::nullopt},
        {"utf8 empty", SubtitleCodec::utf8, "", std::nullopt},
        {"utf8 repaired", SubtitleCodec::utf8, "bad\xFF", "bad\xEF\xBF\xBD"},
        {"ass italic with break", SubtitleCodec::ass, "0,0,Default,,0,0,0,,{\\i1}Hello\\Nworld{\\i0}", "Hello\nworld"},
        {"ass seven commas", SubtitleCodec::ass, "0,0,Default,,0,0,0", std::nullopt},
        {"ass commas kept in text", SubtitleCodec::ass, "0,0,Default,,0,0,0,,one, two", "one, two"},
        {"ass hard space and soft break", SubtitleCodec::ass, "1,0,S,,0,0,0,,a\\hb\\nc", "a\xC2\xA0" "b c"},
        {"ass stray closing brace", SubtitleCodec::ass, "1,0,S,,0,0,0,,a}b", "ab"},
        {"ass unclosed override", SubtitleCodec::ass, "1,0,S,,0,0,0,,a{\\b1 b", "a"},
        {"ass escape formed by removal", SubtitleCodec::ass, "1,0,S,,0,0,0,,x\\{\\b1}Ny", "x\ny"},
        {"ass trims hard spaces", SubtitleCodec::ass, "1,0,S,,0,0,0,,\\h hi \\N", "hi"},
        {"ass only overrides", SubtitleCodec::ass, "1,0,S,,0,0,0,,{\\pos(1,2)}", std::nullopt},
        {"ass other escapes stay", SubtitleCodec::ass, "1,0,S,,0,0,0,,a\\Tb", "a\\Tb"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.codec, c.in), c.out) << c.what;
}

// IDs match exactly, including case. SSA shares the ASS decoder, while bitmap formats and WebVTT
// give nullopt.
TEST(Subtitle, CodecIds) {
    EXPECT_EQ(subtitle_codec_for("S_TEXT/UTF8"), SubtitleCodec::utf8);
    EXPECT_EQ(subtitle_codec_for("S_TEXT/ASS"), SubtitleCodec::ass);
    EXPECT_EQ(subtitle_codec_for("S_TEXT/SSA"), SubtitleCodec::ass);
    EXPECT_EQ(subtitle_codec_for("S_HDMV/PGS"), std::nullopt);
    EXPECT_EQ(subtitle_codec_for("S_VOBSUB"), std::nullopt);
    EXPECT_EQ(subtitle_codec_for("s_text/utf8"), std::nullopt);
    EXPECT_EQ(subtitle_codec_for("S_TEXT/WEBVTT"), std::nullopt);
}

}  // namespace
