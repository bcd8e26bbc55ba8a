/*
 * Tests head parsing on a real ffmpeg file and on small files built element by element. The
 * builders at the top make subtitle tracks, expected results and complete files, and the tests
 * compare whole MkvTrack values, so a wrong field anywhere fails. Damaged and cut inputs matter as
 * much as good ones: the tests fix which of them give no head and which give a partial one.
 */
#include "matroska/head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matroska/support/ebml_writer.hpp"
#include "matroska/support/mkv_fixture.hpp"

using namespace matroska;
namespace w = ebml_writer;

namespace {

w::Track sub(std::uint64_t n, std::string codec = "S_TEXT/UTF8") {
    w::Track t;
    t.number = n;
    t.type = track_type::subtitle;
    t.codec = std::move(codec);
    return t;
}

// Leaves language and name absent and the default flag true unless told otherwise, which is what
// most rows in Variants expect.
MkvTrack expect_track(std::uint64_t n, std::uint8_t type, std::string codec, std::optional<std::string> lang = {},
                      std::optional<std::string> name = {}, bool def = true) {
    return MkvTrack{n, type, std::move(codec), std::move(lang), std::move(name), def};
}

// Puts the EBML header and segment header before the children. Rows that test a missing header
// build their bytes with w::cat instead.
w::Buf file(std::initializer_list<w::Buf> children) {
    w::Buf out = w::cat({w::ebml_header(), w::segment_header()});
    for (const auto& c : children) w::append(out, c);
    return out;
}

TEST(Head, ReadsTheTracksOfAnFfmpegFile) {
    const auto bytes = mkv_fixture::read_file(mkv_fixture::sample_mkv());
    const auto head = parse_head(bytes);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->timestamp_scale, 1'000'000u);
    ASSERT_EQ(head->tracks.size(), 5u);
    EXPECT_EQ(head->tracks[0].track_type, track_type::video);
    EXPECT_EQ(head->tracks[1], expect_track(2, track_type::audio, "A_AC3", "fre", "Français", false));
    EXPECT_EQ(head->tracks[2], expect_track(3, track_type::audio, "A_AAC", "eng", "English", true));
    EXPECT_EQ(head->tracks[3], expect_track(4, track_type::subtitle, "S_TEXT/UTF8", "eng", "English", false));
    EXPECT_EQ(head->tracks[4], expect_track(5, track_type::subtitle, "S_TEXT/ASS", "fre", "Français (ASS)", false));
}

// Parses each prefix from 0 to 8192 bytes, as when a file arrives bit by bit. Once a head is
// found, more bytes must neither lose it nor shrink its track list.
TEST(Head, EveryPrefixOfARealHeadIsSafeAndMonotonic) {
    const auto bytes = mkv_fixture::read_file(mkv_fixture::sample_mkv());
    const auto full = parse_head(bytes);
    ASSERT_TRUE(full);
    std::size_t seen = 0;
    bool found_once = false;
    // The second condition keeps first(n) within the buffer when the file is shorter than 8192
    // bytes.
    for (std::size_t n = 0; n <= 8192 && n <= bytes.size(); ++n) {
        const auto head = parse_head(std::span(bytes).first(n));
        if (!head) {
            ASSERT_FALSE(found_once) << "a longer prefix lost the head at " << n;
            continue;
        }
        found_once = true;
        ASSERT_GE(head->tracks.size(), seen) << n;
        seen = head->tracks.size();
        // Every entry but the last is complete; the last may be cut anywhere after its type.
        for (std::size_t i = 0; i + 1 < head->tracks.size(); ++i) ASSERT_EQ(head->tracks[i], full->tracks[i]) << n;
    }
    // Fails if the tracks do not all lie within the prefixes tried, or if no prefix gave a head.
    EXPECT_EQ(seen, full->tracks.size());
}

TEST(Head, Variants) {
    w::Track bcp = sub(3);
    bcp.language = "por";
    bcp.language_bcp47 = "pt-BR";
    w::Track no_type = sub(4);
    no_type.type.reset();
    w::Track no_number = sub(5);
    no_number.write_number = false;
    w::Track flags0 = sub(6);
    flags0.flag_default = 0;
    // Every third of the 300 characters is a tab, which leaves 200 n. Cutting to 200 characters
    // before dropping the tabs would leave only 133, so the expected name also fixes that order.
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += (i % 3 == 0) ? '\t' : 'n';
    w::Track named = sub(7);
    named.name = long_name;
    std::string expected_name(200, 'n');

    const w::Buf tracks_sub3 = w::tracks({sub(3)});
    // All three open sizes promise more than is there: the CodecID claims 11 bytes but has the 4
    // of "S_TE". Number and type come before the cut, so the second entry is kept with its
    // shortened codec.
    const w::Buf entry_cut = [] {
        // Tracks whose second entry is cut after its TrackType, inside its CodecID.
        w::Buf second = w::cat({w::uint_element(0xD7, 9), w::uint_element(0x83, 17), w::id(0x86), w::size(11),
                                w::text("S_TE")});
        w::Buf payload = w::cat({w::element(0xAE, w::track_entry_payload(sub(8))), w::id(0xAE), w::size(40), second});
        return w::cat({w::id(0x1654AE6B), w::size(200), payload});
    }();

    // An absent tracks value means parse_head must return nothing, while an empty list means a
    // head without tracks. The scale of 1'000'000 is what a head reports when no TimestampScale
    // was taken from the file.
    struct Case {
        const char* what;
        w::Buf bytes;
        std::optional<std::vector<MkvTrack>> tracks;
        std::uint64_t scale = 1'000'000;
    };
    // Some rows only make sense as pairs. Info after sized tracks changes the scale to 250'000,
    // but after tracks of unknown size the info(42) is not read and 500'000 stays. A damaged info
    // falls back to 1'000'000 even though its scale was readable, whereas a scale of 0 is kept as
    // it is.
    const std::vector<Case> cases = {
        {"info then tracks", file({w::info(500'000), tracks_sub3}), {{expect_track(3, 17, "S_TEXT/UTF8")}}, 500'000},
        {"tracks without info", file({tracks_sub3}), {{expect_track(3, 17, "S_TEXT/UTF8")}}},
        {"info after tracks still counts", file({tracks_sub3, w::info(250'000)}), {{expect_track(3, 17, "S_TEXT/UTF8")}}, 250'000},
        {"unknown-size tracks ends the head at once",
         file({w::info(500'000), w::element_unknown(0x1654AE6B, w::element(0xAE, w::track_entry_payload(sub(3)))),
               w::info(42)}),
         {{expect_track(3, 17, "S_TEXT/UTF8")}}, 500'000},
        {"bcp47 wins over language", file({w::tracks({bcp})}), {{expect_track(3, 17, "S_TEXT/UTF8", "pt-BR")}}},
        {"entry without type or number left out", file({w::tracks({no_type, sub(1), no_number})}),
         {{expect_track(1, 17, "S_TEXT/UTF8")}}},
        {"flag default 0", file({w::tracks({flags0})}), {{expect_track(6, 17, "S_TEXT/UTF8", {}, {}, false)}}},
        {"empty tracks element is a head without tracks", file({w::tracks({})}), {{}}},
        {"long name with tabs", file({w::tracks({named})}), {{expect_track(7, 17, "S_TEXT/UTF8", {}, expected_name)}}},
        {"later tracks replace earlier", file({w::tracks({sub(1)}), w::tracks({sub(2), sub(3)})}),
         {{expect_track(2, 17, "S_TEXT/UTF8"), expect_track(3, 17, "S_TEXT/UTF8")}}},
        {"cut inside tracks keeps what was read", file({entry_cut}),
         {{expect_track(8, 17, "S_TEXT/UTF8"), expect_track(9, 17, "S_TE")}}},
        {"cut before tracks", file({w::info(500'000)}), std::nullopt},
        {"cluster before tracks", file({w::cluster(0, {}), tracks_sub3}), std::nullopt},
        {"unknown-size element before tracks", file({w::element_unknown(0xEC, {}), tracks_sub3}), std::nullopt},
        {"damaged child of info drops its scale",
         file({w::element(0x1549A966, w::cat({w::uint_element(0x2AD7B1, 500'000), w::Buf{0x00, 0x81}})), tracks_sub3}),
         {{expect_track(3, 17, "S_TEXT/UTF8")}}},
        {"zero scale is kept", file({w::info(0), tracks_sub3}), {{expect_track(3, 17, "S_TEXT/UTF8")}}, 0},
        {"void and unknown elements are skipped", file({w::void_element(5000), w::string_element(0x7BA9, "t"), tracks_sub3}),
         {{expect_track(3, 17, "S_TEXT/UTF8")}}},
        {"no ebml header", w::cat({w::segment_header(), tracks_sub3}), std::nullopt},
        {"segment missing", w::cat({w::ebml_header(), tracks_sub3}), std::nullopt},
        {"empty", {}, std::nullopt},
        {"only zeros", w::Buf(64, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto head = parse_head(c.bytes);
        // Must stop the test on a mismatch: past this point both sides are present or both absent,
        // so the continue also guards the dereference of c.tracks.
        ASSERT_EQ(head.has_value(), c.tracks.has_value());
        if (!head) continue;
        EXPECT_EQ(head->tracks, *c.tracks);
        EXPECT_EQ(head->timestamp_scale, c.scale);
    }
}

TEST(Head, TrackEntryFields) {
    // Later copies replace earlier ones; empty FlagDefault is false; TrackType takes its last byte;
    // CodecID and Language lose trailing NULs.
    const w::Buf entry = w::cat({w::uint_element(0xD7, 2), w::element(0x83, w::Buf{0x00, 0x02}),
                                 w::string_element(0x86, "A_OLD"), w::element(0x86, w::text(std::string("A_AAC\0\0", 7))),
                                 w::element(0x88, {}), w::element(0x22B59C, w::text(std::string("ger\0", 4))),
                                 w::string_element(0x536E, "Deutsch\x01")});
    const auto head = parse_head(file({w::element(0x1654AE6B, w::element(0xAE, entry))}));
    ASSERT_TRUE(head);
    ASSERT_EQ(head->tracks.size(), 1u);
    // The control byte 0x01 at the end of the name is gone too, though it is not a NUL.
    EXPECT_EQ(head->tracks[0], expect_track(2, track_type::audio, "A_AAC", "ger", "Deutsch", false));
}

// The helpers take an element's payload without its ID and size. A missing scale gives nullopt,
// not the default.
TEST(Head, InfoAndTracksHelpers) {
    EXPECT_EQ(parse_info(w::uint_element(0x2AD7B1, 1234)), 1234u);
    EXPECT_EQ(parse_info({}), std::nullopt);
    // A TimestampScale that runs past the payload is cut and still read.
    const w::Buf cut = w::cat({w::id(0x2AD7B1), w::size(4), w::Buf{0x01, 0x00}});
    // The size says 4 bytes but only 0x01 0x00 are there, which read as 256.
    EXPECT_EQ(parse_info(cut), 256u);
    // A payload that starts with an invalid ID gives an empty list.
    EXPECT_TRUE(parse_tracks(w::Buf{0x00}).empty());
}

}  // namespace
