/*
 * Feeds Matroska byte streams to a ClusterScanner and compares the cues that come back with
 * expected ones. Input is either a sample file made by ffmpeg or bytes assembled with the
 * ebml_writer helpers, usually a head followed by clusters. The scan helper cuts the bytes into
 * chunks, gives them in order to a fresh scanner and gathers the cues; scan_all_ways repeats this
 * at several chunk sizes, because results must not depend on where a feed ends. Other tests start
 * in mid-stream, split the input in two, or watch how many bytes the scanner holds between feeds.
 */
#include "matroska/scanner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matroska/support/ebml_writer.hpp"
#include "matroska/support/mkv_fixture.hpp"

using namespace matroska;
namespace w = ebml_writer;

namespace matroska {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of ScannedCue. Without it a failed comparison could not show track, times and text in this
// readable form.
void PrintTo(const ScannedCue& c, std::ostream* os) {
    *os << "{track " << c.track_number << ", " << c.start_ms << "-" << c.end_ms << " ms, " << testing::PrintToString(c.text) << "}";
}
}  // namespace matroska

namespace {

using Cues = std::vector<ScannedCue>;

// Blocks of track 3 are read as plain text and those of track 4 as ASS. The synthetic streams also
// use tracks 1, 2 and 5, which are absent here and so must give no cues.
const SubtitleTracks text_tracks = {{3, SubtitleCodec::utf8}, {4, SubtitleCodec::ass}};

// Each call builds its own scanner, so no state carries over between runs. The chunk must not be
// zero, or the loop would never advance. The scale is in nanoseconds per tick, so the default
// makes one tick one millisecond. A nonzero from drops the start of the data, and the scanner then
// begins without having seen the head.
Cues scan(const w::Buf& data, std::size_t chunk, const SubtitleTracks& tracks = text_tracks,
          std::uint64_t scale = 1'000'000, std::size_t from = 0) {
    ClusterScanner s(tracks, scale);
    Cues out;
    for (std::size_t pos = from; pos < data.size(); pos += chunk) {
        // The last piece is usually shorter than chunk; asking subspan for more bytes than remain
        // is undefined behaviour. With 10 bytes and chunks of 7, the feeds are 7 and 3 bytes.
        const std::size_t n = std::min(chunk, data.size() - pos);
        for (auto& c : s.feed(std::span(data).subspan(pos, n))) out.push_back(std::move(c));
    }
    return out;
}

// The same bytes fed whole and in chunks of 1, 7, 4096 and 20000 bytes give the same cues.
Cues scan_all_ways(const w::Buf& data, const SubtitleTracks& tracks = text_tracks, std::uint64_t scale = 1'000'000) {
    // One more than the size still means a single feed, and keeps the chunk nonzero when data is
    // empty.
    const Cues whole = scan(data, data.size() + 1, tracks, scale);
    // A mismatch is recorded without stopping, so one run reports each chunk size that differs.
    // The ASSERT macros would not compile here because the function returns a value.
    for (std::size_t chunk : {1, 7, 4096, 20000}) EXPECT_EQ(scan(data, chunk, tracks, scale), whole) << "chunk " << chunk;
    return whole;
}

ScannedCue cue(std::uint64_t track, std::uint64_t start, std::uint64_t end, std::string text) {
    return {track, start, end, std::move(text)};
}

// Track 1 is not in text_tracks, so these blocks are filler the scanner has to step over.
w::Buf video(std::size_t n, std::uint8_t fill = 0x55) { return w::simple_block(1, 0, w::Buf(n, fill)); }

// The Segment has an unknown size, so tests can append any number of clusters without correcting a
// length. The Info element states a scale of 1,000,000 even in cases that use another one; the
// scanner takes its scale from the constructor argument.
w::Buf head() {
    return w::cat({w::ebml_header(), w::segment_header(), w::info(1'000'000), w::tracks({})});
}

TEST(Scanner, FfmpegFileGivesItsCuesInEveryChunking) {
    const auto data = mkv_fixture::read_file(mkv_fixture::sample_mkv());
    // In the sample file the subtitles are tracks 4 and 5, so text_tracks does not fit here.
    const SubtitleTracks tracks = {{4, SubtitleCodec::utf8}, {5, SubtitleCodec::ass}};
    Cues cues = scan_all_ways(data, tracks);
    // Stops the test before the indexing below could read past the end of a shorter result.
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0], cue(4, 1000, 2500, "Hello\nworld"));
    EXPECT_EQ(cues[1], cue(5, 1000, 2500, "Bonjour\nle monde, oui"));
    EXPECT_EQ(cues[2], cue(4, 3000, 3800, "Second line"));
}

// A scanner that joins late may miss earlier cues, but those it does give must be the last ones of
// the full list, in order and with the same times. An empty result also passes, as happens when
// the start lies behind the last cue.
TEST(Scanner, StartingAnywhereGivesASuffixOfTheCues) {
    const auto data = mkv_fixture::read_file(mkv_fixture::sample_mkv());
    const SubtitleTracks tracks = {{4, SubtitleCodec::utf8}, {5, SubtitleCodec::ass}};
    const Cues full = scan(data, 65536, tracks);
    for (std::size_t from = 0; from < data.size(); from += 499) {
        const Cues part = scan(data, 4096, tracks, 1'000'000, from);
        // The comparison below steps back part.size() entries from the end of full, which would
        // leave the vector if part were longer.
        ASSERT_LE(part.size(), full.size()) << from;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), full.end() - static_cast<std::ptrdiff_t>(part.size())))
            << "from " << from;
    }
}

// Start is cluster timestamp plus signed block timecode, scaled to milliseconds: 120,000 - 500
// gives 119,500. A sum below zero becomes 0. The end adds the group duration, or 3000 ms when
// there is none. That default is not scaled: 6 ticks of 333,333 ns are 1,999,998 ns, rounded down
// to 1 ms, and the cue ends at 3001.
TEST(Scanner, BlockTimingAndKinds) {
    struct Case {
        const char* what;
        w::Buf clusters;
        Cues expected;
        // Rows that leave this out use ticks of one millisecond. It stays last so that those rows
        // can stop after the expected cues.
        std::uint64_t scale = 1'000'000;
    };
    // Rows with an empty list expect silence, not an error: laced blocks, unlisted tracks and text
    // that is blank after decoding. Where damage is involved, the text "lost" marks a block that
    // must be given up and a later cluster proves that scanning resumed. In the row where the last
    // block wins, the third Block holds only a track number, too short to replace the second, so
    // the cue keeps timecode 2 and ends at 2 + 10 = 12.
    const std::vector<Case> cases = {
        {"negative timecode", w::cluster(120'000, w::simple_block(3, -500, w::text("Hi"))),
         {cue(3, 119'500, 122'500, "Hi")}},
        {"start below zero is zero", w::cluster(100, w::simple_block(3, -500, w::text("Hi"))), {cue(3, 0, 3000, "Hi")}},
        {"group duration", w::cluster(0, w::block_group(3, 10, w::text("Hi"), 2000)), {cue(3, 10, 2010, "Hi")}},
        {"group without duration", w::cluster(50, w::block_group(3, 0, w::text("Hi"), std::nullopt)),
         {cue(3, 50, 3050, "Hi")}},
        {"scale of 100 microseconds", w::cluster(10'000, w::block_group(3, 5, w::text("Hi"), 20'000)),
         {cue(3, 1000, 3000, "Hi")}, 100'000},
        {"scale rounds down", w::cluster(6, w::simple_block(3, 0, w::text("Hi"))), {cue(3, 1, 3001, "Hi")}, 333'333},
        {"ass track", w::cluster(0, w::simple_block(4, 7, w::ass_payload("{\\i1}Hello\\Nworld{\\i0}"))),
         {cue(4, 7, 3007, "Hello\nworld")}},
        {"other tracks are not subtitles", w::cluster(0, w::cat({w::simple_block(2, 0, w::text("audio")),
                                                               w::block_group(5, 0, w::text("bitmap"), 100)})),
         {}},
        {"xiph laced simple block",
         w::cluster(0, w::simple_block(3, 0, w::xiph_laced({w::text("a"), w::text("b")}), 0x82)), {}},
        {"laced block in a group", w::cluster(0, w::block_group(3, 0, w::text("ab"), 100, 0x06)), {}},
        {"empty text gives no cue", w::cluster(0, w::cat({w::simple_block(3, 0, w::text("\r\n")),
                                                         w::simple_block(4, 0, w::ass_payload("{\\b1}"))})),
         {}},
        {"timestamp longer than 16 bytes is skipped",
         w::element(0x1F43B675, w::cat({w::element(0xE7, w::Buf(17, 1)), w::simple_block(3, 5, w::text("Hi"))})),
         {cue(3, 5, 3005, "Hi")}},
        {"later timestamp in the cluster applies",
         w::cluster(1000, w::cat({w::uint_element(0xE7, 2000), w::simple_block(3, 0, w::text("Hi"))})),
         {cue(3, 2000, 5000, "Hi")}},
        {"crc void and silent tracks pass",
         w::cluster(0, w::cat({w::element(0xBF, w::Buf(4, 9)), w::void_element(40), w::element(0x5854, w::Buf(3, 1)),
                               w::simple_block(3, 1, w::text("Hi"))})),
         {cue(3, 1, 3001, "Hi")}},
        {"last block of a group wins",
         w::cluster(0, w::element(0xA0, w::cat({w::element(0xA1, w::block_payload(3, 1, 0, w::text("first"))),
                                                w::element(0xA1, w::block_payload(3, 2, 0, w::text("second"))),
                                                w::element(0xA1, w::Buf{0x83}), w::uint_element(0x9B, 10)}))),
         {cue(3, 2, 12, "second")}},
        {"block group of a video track is skipped even when huge",
         w::cluster(0, w::cat({w::block_group(1, 0, w::Buf(600'000, 0x1F), std::nullopt),
                               w::simple_block(3, 0, w::text("after"))})),
         {cue(3, 0, 3000, "after")}},
        {"group with duration first is collected and read",
         w::cluster(0, w::element(0xA0, w::cat({w::uint_element(0x9B, 40),
                                                w::element(0xA1, w::block_payload(3, 0, 0, w::text("d")))}))),
         {cue(3, 0, 40, "d")}},
        {"unknown-size clusters each reset the timestamp",
         w::cat({w::cluster_unknown(1000, w::simple_block(3, 0, w::text("one"))),
                 w::cluster_unknown(5000, w::simple_block(4, 0, w::ass_payload("two")))}),
         {cue(3, 1000, 4000, "one"), cue(4, 5000, 8000, "two")}},
        {"unknown-size cluster ends at another top-level element",
         w::cat({w::cluster_unknown(1000, w::simple_block(3, 0, w::text("one"))),
                 w::element(0x1C53BB6B, w::Buf(30, 0xA3)), w::cluster(9000, w::simple_block(3, 0, w::text("two")))}),
         {cue(3, 1000, 4000, "one"), cue(3, 9000, 12000, "two")}},
        {"unknown-size child ends a sized cluster",
         w::cat({w::cluster(1000, w::cat({w::element_unknown(0xA0, w::Buf(20, 0xA3)),
                                          w::simple_block(3, 0, w::text("lost"))})),
                 w::cluster(2000, w::simple_block(3, 0, w::text("found")))}),
         {cue(3, 2000, 5000, "found")}},
        {"damaged element searches the next cluster",
         w::cat({w::cluster(0, w::cat({w::Buf{0x00, 0x00, 0x00}, w::simple_block(3, 0, w::text("lost"))})),
                 w::cluster(7, w::simple_block(3, 0, w::text("found")))}),
         {cue(3, 7, 3007, "found")}},
        {"element running past a sized cluster",
         w::cat({w::element(0x1F43B675, w::cat({w::uint_element(0xE7, 1), w::id(0xEC), w::size(5)})),
                 w::Buf(5, 0), w::cluster(3, w::simple_block(3, 0, w::text("next")))}),
         {cue(3, 3, 3003, "next")}},
    };
    for (const auto& c : cases) {
        // Names the row in failures reported from inside scan_all_ways as well, where the case is
        // otherwise unknown.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan_all_ways(w::cat({head(), c.clusters}), text_tracks, c.scale), c.expected);
    }
}

// The limit is inclusive, but counts different things: for a SimpleBlock the text alone, for a
// BlockGroup its whole content with headers. Both oversized blocks must vanish without a cue, and
// the small block after them shows that the scanner kept its place in the cluster.
TEST(Scanner, BlockSizeLimits) {
    const std::size_t limit = ClusterScanner::max_block_bytes;
    const w::Buf at_limit(limit, 'a');
    const w::Buf over_limit(limit + 1, 'b');
    // Group content: Block header (1 + 3 size bytes) + payload header (4) + text.
    const std::size_t group_overhead = 1 + 3 + 4;
    // Together with the 8 overhead bytes this makes the group content exactly limit bytes. The
    // Block below is written with a forced 3-byte size so that the overhead calculation holds.
    const w::Buf group_at_limit(limit - group_overhead, 'c');
    const w::Buf data = w::cat({head(), w::cluster(0, w::cat({w::simple_block(3, 0, at_limit),
                                                              w::simple_block(3, 1, over_limit),
                                                              w::element(0xA0, w::element(0xA1, w::block_payload(3, 2, 0, group_at_limit), 3)),
                                                              w::block_group(3, 3, over_limit, 5),
                                                              w::simple_block(3, 4, w::text("small"))}))});
    const Cues cues = scan(data, 65536);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text.size(), limit);
    EXPECT_EQ(cues[1].text.size(), group_at_limit.size());
    EXPECT_EQ(cues[2], cue(3, 4, 3004, "small"));
}

TEST(Scanner, RejectsFalseClusterIdsInsideVideo) {
    // A video block whose bytes hold the Cluster ID with plausible sizes. Accepting any of them
    // would skip past the real cluster behind it.
    const w::Buf trap = w::cat({w::Buf{0x1F, 0x43, 0xB6, 0x75, 0x10, 0x00, 0x10, 0x00, 0x86,       // CodecID child
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00},              // of 1 MiB
                                w::Buf{0x1F, 0x43, 0xB6, 0x75, 0x40, 0x40, 0x86, 0x40, 0x40},
                                w::Buf{0x1F, 0x43, 0xB6, 0x75, 0x80, 0x00},                        // zero child
                                w::Buf{0x1F, 0x43, 0xB6, 0x75, 0x00, 0xA3},                        // zero size
                                w::Buf{0x1F, 0x43, 0xB6, 0x75, 0x08, 0x10, 0x00, 0x00, 0x01, 0xA3}});  // > 256 MiB
    w::Buf payload(3000, 0x42);
    // The false IDs have filler before and after them, so the scanner meets them while searching,
    // not at the point where it starts.
    payload.insert(payload.begin() + 1000, trap.begin(), trap.end());
    const w::Buf data = w::cat({head(), w::cluster(0, w::simple_block(1, 0, payload)),
                                w::cluster(4000, w::simple_block(3, 0, w::text("real")))});
    // The real cluster and block headers take 16 bytes here, so 20 lands 4 bytes into the video
    // payload. The scanner never sees the header that would let it skip the block and must search
    // for a Cluster ID, passing through the traps on the way.
    const std::size_t inside_video = head().size() + 20;
    // Chunks of 1 and 5 bytes also cut the IDs and the sizes behind them across feeds, so a
    // candidate has to be judged from bytes that arrive later.
    for (std::size_t chunk : {1, 5, 16384}) {
        EXPECT_EQ(scan(data, chunk, text_tracks, 1'000'000, inside_video), Cues{cue(3, 4000, 7000, "real")}) << chunk;
    }
}

// Tries each possible boundary, including 0 and the full size, where one of the two feeds is
// empty. The stream mixes sized and unknown-size clusters, skipped video, a SimpleBlock and a
// BlockGroup, so the cut falls inside headers as well as payloads.
TEST(Scanner, SplitAnywhereInTwoFeeds) {
    const w::Buf data = w::cat({head(), w::cluster(0, w::cat({video(300), w::simple_block(3, 10, w::text("a")),
                                                              w::block_group(4, 20, w::ass_payload("b"), 5)})),
                                w::cluster_unknown(100, w::cat({w::simple_block(3, 0, w::text("c")), video(50)})),
                                w::cluster(200, w::simple_block(3, 0, w::text("d")))});
    const Cues whole = scan(data, data.size());
    // Without this count, a scanner that found nothing would agree with itself at each split.
    ASSERT_EQ(whole.size(), 4u);
    for (std::size_t split = 0; split <= data.size(); ++split) {
        ClusterScanner s(text_tracks, 1'000'000);
        Cues out = s.feed(std::span(data).first(split));
        for (auto& c : s.feed(std::span(data).subspan(split))) out.push_back(std::move(c));
        ASSERT_EQ(out, whole) << "split at " << split;
    }
}

TEST(Scanner, MemoryStaysBoundedOnLargeAndHostileInput) {
    // The fixed seed makes the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    w::Buf data = head();
    for (int c = 0; c < 8; ++c) {
        w::Buf children;
        for (int b = 0; b < 40; ++b) {
            w::Buf frame(20'000 + rng() % 80'000);
            for (auto& x : frame) x = static_cast<std::uint8_t>(rng());
            w::append(children, w::simple_block(1, static_cast<std::int16_t>(b), frame));
        }
        // One subtitle of the largest accepted size per cluster makes the scanner hold as much as
        // a block may need, and gives the 8 cues counted at the end.
        w::append(children, w::simple_block(3, 0, w::Buf(ClusterScanner::max_block_bytes, 'x')));
        w::append(data, c % 2 ? w::cluster(c * 1000u, children) : w::cluster_unknown(c * 1000u, children));
    }
    // The last cluster, c = 7, has a known size, so the noise starts outside it and is not covered
    // by any declared length.
    w::Buf noise(3'000'000);
    for (auto& x : noise) x = static_cast<std::uint8_t>(rng());
    w::append(data, noise);
    ClusterScanner s(text_tracks, 1'000'000);
    std::size_t cues = 0;
    // The bound does not depend on the input size: one slice, one block of the largest size and 64
    // bytes for what surrounds them.
    const std::size_t bound = ClusterScanner::slice_bytes + 64 + ClusterScanner::max_block_bytes;
    for (std::size_t pos = 0; pos < data.size(); pos += 1'000'003) {
        cues += s.feed(std::span(data).subspan(pos, std::min<std::size_t>(1'000'003, data.size() - pos))).size();
        // Checked after each feed, because a total taken only at the end would miss a buffer that
        // grew and was released in between.
        ASSERT_LE(s.held_bytes(), bound) << pos;
    }
    EXPECT_EQ(cues, 8u);
}

}  // namespace
