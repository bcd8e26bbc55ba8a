/*
 * Pins down the HLS playlist code with fixed texts: reading tags and addresses, choosing the
 * variant to download, resolving addresses and rewriting a playlist to local names. The rewriter
 * takes its names by position, in the order in which the reader lists segments and keys. The two
 * must therefore agree on which lines count, and several tests read the rewritten text back to
 * prove it. Malformed values are expected to fall back to zero or to nothing.
 */
#include "m3u8/playlist.hpp"

#include <gtest/gtest.h>

namespace m3u8 {
namespace {

using Strings = std::vector<std::string>;

TEST(Attributes, Table) {
    // Names come back in upper case, and values are trimmed even inside their quotes: " English "
    // gives English. A comma within quotes does not split, and only the first '=' ends a name, so
    // the key address keeps its own. A line without ':' has no attributes.
    struct Case {
        const char* line;
        Attributes want;
    } cases[] = {
        {R"(#EXT-X-KEY:METHOD=AES-128,URI="https://k.example/key?a=1,b=2&sig=x==",IV=0x0123)",
         {{"METHOD", "AES-128"}, {"URI", "https://k.example/key?a=1,b=2&sig=x=="}, {"IV", "0x0123"}}},
        {R"(#EXT-X-MEDIA: type = audio , name = " English " ,group-id="aud")",
         {{"TYPE", "audio"}, {"NAME", "English"}, {"GROUP-ID", "aud"}}},
        {"#EXTM3U", {}},
        {"#EXT-X-MEDIA:,,,", {}},
        {"#EXT-X-INDEPENDENT-SEGMENTS:AUTOSELECT", {{"AUTOSELECT", ""}}},
        {R"(#X:A=1,A="2")", {{"A", "2"}}},                             // a later duplicate wins
        {R"(#X:CODECS="avc1.4d401f,mp4a.40.2",B=3)", {{"CODECS", "avc1.4d401f,mp4a.40.2"}, {"B", "3"}}},
        {R"(#X:N="a"b"c")", {{"N", "abc"}}},                           // every quote toggles, none is kept
        {R"(#X:URI="x:y")", {{"URI", "x:y"}}},                         // only the first ':' ends the tag
        {R"(#X:=v,B)", {{"B", ""}}},                                   // a nameless value is dropped
    };
    for (const auto& c : cases) EXPECT_EQ(attributes(c.line), c.want) << c.line;
}

// Blanks before the tag are skipped, but "# EXT-X-STREAM-INF", with a space after the '#', is an
// ordinary comment.
TEST(IsMaster, LooksForTheStreamInfTagAnywhere) {
    EXPECT_TRUE(is_master("#EXTM3U\n  \t#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8"));
    EXPECT_TRUE(is_master("#EXT-X-STREAM-INF"));
    EXPECT_FALSE(is_master("#EXTM3U\n#EXTINF:4,\nseg.ts\n# EXT-X-STREAM-INF\n"));
    EXPECT_FALSE(is_master(""));
}

TEST(ParseMedia, SegmentsKeysInitAndDuration) {
    const char* text =
        "#EXTM3U\r\n"
        "#EXT-X-MAP:URI=\"first.mp4\"\r\n"
        "#EXT-X-KEY:METHOD=NONE\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\",IV=0x1\r\n"
        "#EXTINF:9.009,\r\n"
        "  seg0.ts  \r\n"
        "\r\n"
        "#EXTINF:4\r\n"
        "../up/seg1.ts?x=1\r\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"700@10\"\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"\"\r\n"
        "#EXTINF:abc,\r\n"
        "https://cdn.example/seg2.ts\r\n"
        "#EXT-X-ENDLIST";
    auto m = parse_media(text);
    EXPECT_EQ(m.segments, (std::vector<Segment>{{"seg0.ts", {}}, {"../up/seg1.ts?x=1", {}}, {"https://cdn.example/seg2.ts", {}}}));
    // Three key tags give one key: METHOD=NONE has no address and the last one's is empty.
    // LocalNames.keys has to be counted in the same way.
    EXPECT_EQ(m.keys, (Strings{"k1.bin"}));
    ASSERT_TRUE(m.init);
    // The later map replaces the first one. "700@10" is a length of 700 at offset 10.
    EXPECT_EQ(*m.init, (InitSection{"init.mp4", ByteRange{700, 10}}));
    // 9.009 + 4 + 0: the length "abc" does not read and adds nothing, but its segment is still
    // listed.
    EXPECT_DOUBLE_EQ(m.duration, 13.009);

    // The third map has no URI, so it is ignored together with its range. The second one wins with
    // an empty address and no range.
    EXPECT_EQ(*parse_media("#EXT-X-MAP:URI=\"a.mp4\"\n#EXT-X-MAP:URI=\"\"\n#EXT-X-MAP:BYTERANGE=\"1@0\"").init,
              (InitSection{"", std::nullopt}))
        << "the last map with a URI, even an empty one";
    // Any line that is not blank and does not start with '#' is a segment, even plain prose.
    auto empty = parse_media("not a playlist at all\n#EXTINF:-,\n");
    EXPECT_EQ(empty.segments.size(), 1u);
    EXPECT_EQ(empty.duration, 0);
    // Written as != 0 so that a NaN total fails as well: NaN != 0 is true. A single nan or inf let
    // into the sum would spoil the whole duration.
    EXPECT_FALSE(parse_media("#EXTINF:nan,\n#EXTINF:inf,\n").duration != 0);
}

TEST(ParseMedia, ByteRangesFollowThePreviousSubRange) {
    // A range without an offset starts where the previous one ended: 1000@0 ends at 1000, so 500
    // starts there, and 200 starts at 1500. fresh.ts comes after a whole file and has another
    // address, so it starts at 0 and not at 5300. A length that does not read gives no range at
    // all.
    const char* text =
        "#EXTM3U\n"
        "#EXT-X-BYTERANGE:1000@0\nmain.ts\n"
        "#EXT-X-BYTERANGE:500\nmain.ts\n"
        "#EXT-X-BYTERANGE: 200 \nmain.ts\n"
        "#EXT-X-BYTERANGE:300@5000\nother.ts\n"
        "whole.ts\n"
        "#EXT-X-BYTERANGE:10\nfresh.ts\n"
        "#EXT-X-BYTERANGE:x@1\nbad.ts\n";
    auto m = parse_media(text);
    std::vector<Segment> want = {
        {"main.ts", ByteRange{1000, 0}},  {"main.ts", ByteRange{500, 1000}}, {"main.ts", ByteRange{200, 1500}},
        {"other.ts", ByteRange{300, 5000}}, {"whole.ts", std::nullopt},     {"fresh.ts", ByteRange{10, 0}},
        {"bad.ts", std::nullopt},
    };
    EXPECT_EQ(m.segments, want);
}

TEST(ParseMaster, VariantsAndRenditions) {
    // The address of a variant is the next line that is neither blank nor a tag or comment.
    // Everything between the two is passed over, which is why the "skipped" rendition is lost.
    const char* text =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,URI=\"a/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=audio,GROUP-ID=\"aud\",NAME=\"lower\",URI=\"a/x.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"\",URI=\"\",DEFAULT=yes\n"
        "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=+2500000,AVERAGE-BANDWIDTH=-1,RESOLUTION=1280x720,AUDIO=\"aud\",SUBTITLES=\"\"\n"
        "# a comment\n"
        "\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"skipped\",URI=\"s.m3u8\"\n"
        "  720/index.m3u8  \n"
        "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999,RESOLUTION=\n"
        "https://cdn.example/low.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1\n";
    auto m = parse_master(text);
    ASSERT_EQ(m.variants.size(), 2u) << "a stream-info tag on the last line has no variant";
    // A plus sign is accepted in BANDWIDTH, a negative average counts as none, and an empty
    // SUBTITLES group is no group.
    EXPECT_EQ(m.variants[0], (Variant{"720/index.m3u8", 2'500'000, std::nullopt, "1280x720", "aud", std::nullopt}));
    // Twenty nines do not fit into 64 bits, so the bandwidth falls back to 0. The empty RESOLUTION
    // stays an empty string, unlike the empty group above.
    EXPECT_EQ(m.variants[1], (Variant{"https://cdn.example/low.m3u8", 0, std::nullopt, "", std::nullopt, std::nullopt}));
    ASSERT_EQ(m.renditions.size(), 4u) << "renditions between a stream-info tag and its address are skipped";
    EXPECT_EQ(m.renditions[0], (Media{MediaKind::audio, "aud", "en", "English", "a/en.m3u8", true}));
    EXPECT_EQ(m.renditions[1].kind, MediaKind::other) << "only TYPE=AUDIO is audio";
    // An empty LANGUAGE is kept as "", while an empty URI counts as none. DEFAULT is true for YES
    // only, not for "yes".
    EXPECT_EQ(m.renditions[2], (Media{MediaKind::subtitles, "subs", "", std::nullopt, std::nullopt, false}));
    EXPECT_EQ(m.renditions[3].kind, MediaKind::other);
    // A closing tag is not taken for the address, so this variant is dropped too.
    EXPECT_TRUE(parse_master("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-ENDLIST\n").variants.empty());
}

// Variants with a readable height come first; those without one count only if there is no other.
// Up to the limit, the tallest wins, then the higher bandwidth, then the later entry. If all are
// taller than the limit, every rule turns round: the shortest, then the lower bandwidth, then the
// earlier entry.
TEST(DownloadVariant, TheTallestUpTo720LinesAndItsTies) {
    struct V {
        const char* resolution;  // nullptr: none
        std::uint64_t bandwidth;
    };
    // The bandwidths are chosen so that a wrong reading shows. In the row with "1280x 720 " only
    // that height reads, so index 2 wins; if none did, "x" with bandwidth 4 would win. In the next
    // row "+480" reads while "-720" and the overlong number do not, although both have more
    // bandwidth.
    struct Case {
        const char* what;
        std::vector<V> variants;
        int want;  // index, -1: none
    } cases[] = {
        {"1080, 720, 480", {{"1920x1080", 5'000'000}, {"1280x720", 3'000'000}, {"854x480", 1'500'000}}, 1},
        {"the higher bandwidth among equal heights", {{"1920x1080", 5'000'000}, {"1280x720", 3'000'000}, {"1280X720", 2'500'000}}, 1},
        {"the later of equal height and bandwidth", {{"1280x720", 3'000'000}, {"960x720", 3'000'000}}, 1},
        {"360 and 480", {{"640x360", 800'000}, {"854x480", 1'200'000}}, 1},
        {"only taller: the shortest", {{"3840x2160", 16'000'000}, {"1920x1080", 5'000'000}}, 1},
        {"only taller, equal heights: the lower bandwidth", {{"1920x1080", 6'000'000}, {"1920x1080", 5'000'000}}, 1},
        {"only taller, all equal: the earlier", {{"1920x1080", 5'000'000}, {"1920x1080", 5'000'000}}, 0},
        {"heights decide, unsized ones are ignored", {{nullptr, 90'000'000}, {"640x360", 800'000}}, 1},
        {"unsized: the highest bandwidth", {{nullptr, 800'000}, {nullptr, 1'600'000}, {nullptr, 1'200'000}}, 1},
        {"unsized ties: the later", {{nullptr, 800'000}, {nullptr, 800'000}}, 1},
        {"a single unsized variant", {{nullptr, 0}}, 0},
        {"heights that do not read count as none", {{"720", 1}, {"1280x720p", 2}, {"1280x 720 ", 3}, {"x", 4}}, 2},
        {"a signed or overlong height is no height", {{"1x-720", 9}, {"1x99999999999", 8}, {"1x+480", 1}}, 2},
        {"empty", {}, -1},
    };
    for (const auto& c : cases) {
        Master m;
        for (std::size_t i = 0; i < c.variants.size(); ++i) {
            Variant v;
            // The address carries the index, so the chosen variant can be compared with want.
            v.uri = "v" + std::to_string(i);
            v.bandwidth = c.variants[i].bandwidth;
            // Left unset for a null pointer, because building a string from null is undefined.
            if (c.variants[i].resolution) v.resolution = c.variants[i].resolution;
            m.variants.push_back(v);
        }
        auto got = download_variant(m, 720);
        if (c.want < 0) {
            EXPECT_FALSE(got) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->uri, "v" + std::to_string(c.want)) << c.what;
        }
    }
}

TEST(Resolve, Table) {
    // The base's query is dropped unless the reference is only a query, which then replaces it.
    // "//host" takes over the scheme, the default port 80 disappears and a space becomes %20.
    // Addresses with other schemes, such as skd: or data:, come back unchanged. There is no result
    // when the base is not absolute or the host's bracket is never closed.
    struct Case {
        const char* base;
        const char* ref;
        const char* want;  // nullptr: none
    } cases[] = {
        {"https://cdn.example/a/b/index.m3u8?t=1", "../seg/1.ts", "https://cdn.example/a/seg/1.ts"},
        {"https://cdn.example/a/b/index.m3u8", "seg 1.ts", "https://cdn.example/a/b/seg%201.ts"},
        {"https://cdn.example/a/b/index.m3u8", "/root/1.ts?x=y", "https://cdn.example/root/1.ts?x=y"},
        {"https://cdn.example/a/b/index.m3u8?t=1", "?t=2", "https://cdn.example/a/b/index.m3u8?t=2"},
        {"https://cdn.example/a/b/index.m3u8", "//other.example/x.ts", "https://other.example/x.ts"},
        {"https://cdn.example/a/index.m3u8", "http://o.example:80/y.ts", "http://o.example/y.ts"},
        {"https://cdn.example/a/index.m3u8", "skd://key-id", "skd://key-id"},
        {"https://cdn.example/a/index.m3u8", "data:text/plain,abc", "data:text/plain,abc"},
        {"index.m3u8", "seg.ts", nullptr},
        {"https://cdn.example/a/", "http://[bad", nullptr},
    };
    for (const auto& c : cases) {
        auto got = resolve(c.base, c.ref);
        if (!c.want)
            EXPECT_FALSE(got) << c.base << " + " << c.ref;
        else
            EXPECT_EQ(got.value_or("<none>"), c.want) << c.base << " + " << c.ref;
    }
}

TEST(ReplaceUriAttribute, Table) {
    // The result has one quoted, upper-case URI, whether the original was unquoted, left open, in
    // lower case or given twice. With two of them the last one's place is kept, as the reader also
    // takes the last. Other attributes keep their text, and a line without a URI gets none.
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {R"(#EXT-X-MAP:URI="https://x/init.mp4?a=b",BYTERANGE="720@0")", R"(#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0")"},
        {R"(#EXT-X-KEY:METHOD=AES-128,URI="",IV=0x1)", R"(#EXT-X-KEY:METHOD=AES-128,URI="init.mp4",IV=0x1)"},
        // The URI the reader reads is the one replaced, however it is written; no other is left.
        {"#EXT-X-MAP:URI=init0.mp4", R"(#EXT-X-MAP:URI="init.mp4")"},
        {R"(#EXT-X-MAP:URI="open)", R"(#EXT-X-MAP:URI="init.mp4")"},
        {R"(#EXT-X-MEDIA:NAME="a",URI="x",URI="y")", R"(#EXT-X-MEDIA:NAME="a",URI="init.mp4")"},
        {R"(#EXT-X-MEDIA:uri="x",NAME="a,b")", R"(#EXT-X-MEDIA:URI="init.mp4",NAME="a,b")"},
        {"#EXT-X-KEY:METHOD=NONE", "#EXT-X-KEY:METHOD=NONE"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_uri_attribute(c.line, "init.mp4"), c.want) << c.line;
}

// Found by the fuzz target: the rewriter counted key lines the reader does not list (an empty
// URI), so a later key kept its remote address in the stored playlist.
TEST(RewriteMedia, EveryFileTheReaderListsGetsItsLocalName) {
    const char* cases[] = {
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"\"\n#EXTINF:2,\na.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:2,\nb.ts\n",
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=https://k.example/k1\n#EXT-X-MAP:URI=init.mp4\n#EXTINF:2,\na.ts\n",
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"first\",URI=\"https://k.example/k2\"\n#EXTINF:2,\na.ts\n",
    };
    for (const char* text : cases) {
        const auto m = parse_media(text);
        LocalNames names;
        for (std::size_t i = 0; i < m.segments.size(); ++i) names.segments.push_back("s" + std::to_string(i) + ".ts");
        for (std::size_t i = 0; i < m.keys.size(); ++i) names.keys.push_back("k" + std::to_string(i) + ".key");
        if (m.init) names.init = "init.mp4";
        // Reading the result back catches both a name put on the wrong line and a remote address
        // left in place.
        const auto again = parse_media(rewrite_media(text, names));
        EXPECT_EQ(again.keys, names.keys) << text;
        EXPECT_EQ(again.init.has_value(), names.init.has_value()) << text;
        if (again.init) EXPECT_EQ(again.init->uri, "init.mp4");
    }
}

TEST(RewriteMedia, NamesReplaceAddressesInOrder) {
    const char* text =
        "#EXTM3U\r\n"
        "#EXT-X-MAP:URI=\"https://cdn/init.mp4\"\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys/1?a=b\",IV=0x01\r\n"
        "#EXTINF:4,\r\n"
        "  seg0.ts\r\n"
        "\r\n"
        "#EXT-X-KEY:METHOD=NONE\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\r\n"
        "#EXTINF:4,\r\n"
        "seg1.ts\r\n"
        "#EXTINF:4,\r\n"
        "seg2.ts\r\n"
        "#EXT-X-ENDLIST";
    // Too few names on purpose: two for three segments and one for two keys. The METHOD=NONE line
    // uses up no key name.
    LocalNames names{{"00000.ts", "00001.ts"}, "init.mp4", {"k0.key"}, false};
    // The output is normalised on the way: CRLF becomes LF, blanks around a replaced address go,
    // empty lines stay, and the last line gets a newline.
    EXPECT_EQ(rewrite_media(text, names),
              "#EXTM3U\n"
              "#EXT-X-MAP:URI=\"init.mp4\"\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"k0.key\",IV=0x01\n"
              "#EXTINF:4,\n"
              "00000.ts\n"
              "\n"
              "#EXT-X-KEY:METHOD=NONE\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n"
              "#EXTINF:4,\n"
              "00001.ts\n"
              "#EXTINF:4,\n"
              "seg2.ts\n"
              "#EXT-X-ENDLIST\n")
        << "names that run out leave the rest as written";
    // Without a name for the initialisation section its line stays as it was.
    EXPECT_EQ(rewrite_media("#EXT-X-MAP:URI=\"a\"\n", LocalNames{}), "#EXT-X-MAP:URI=\"a\"\n");
    // Empty text stays empty and does not gain a newline.
    EXPECT_EQ(rewrite_media("", LocalNames{}), "");
}

TEST(RewriteMedia, ByteRangeTagsGoWhenTheCopiesHoldOnlyTheirRanges) {
    const char* text =
        "#EXT-X-MAP:BYTERANGE=\"720@0\",URI=\"main.mp4\"\n"
        "#EXT-X-BYTERANGE:1000@720\n#EXTINF:4,\nmain.mp4\n"
        "#EXT-X-BYTERANGE:1000\n#EXTINF:4,\nmain.mp4\n";
    LocalNames names{{"00000.mp4", "00001.mp4"}, "init.mp4", {}, false};
    // With ranges_cut false the tags stay, as their offsets still count from the start of the
    // whole remote file: the second segment starts at 720 + 1000 = 1720.
    EXPECT_EQ(rewrite_media(text, names),
              "#EXT-X-MAP:BYTERANGE=\"720@0\",URI=\"init.mp4\"\n"
              "#EXT-X-BYTERANGE:1000@720\n#EXTINF:4,\n00000.mp4\n"
              "#EXT-X-BYTERANGE:1000\n#EXTINF:4,\n00001.mp4\n");
    // Now each local file holds just its own range. A kept tag would point outside it: 1000@720
    // needs 1720 bytes, but the copy has 1000.
    names.ranges_cut = true;
    EXPECT_EQ(rewrite_media(text, names), "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n00000.mp4\n#EXTINF:4,\n00001.mp4\n");
    // Removing an attribute from the middle also takes its comma, so X=1 follows the URI directly.
    EXPECT_EQ(rewrite_media("#EXT-X-MAP:URI=\"m\",BYTERANGE=\"9@1\",X=1\n", names), "#EXT-X-MAP:URI=\"init.mp4\",X=1\n");
}

TEST(RewriteMaster, KeepsOneVariantAndTheKeptRenditions) {
    const char* text =
        "#EXTM3U\n"
        "#EXT-X-VERSION:6\n"
        "#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://keys/s\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"other\",NAME=\"de\",URI=\"audio/de.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"muxed\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"aud\"\n"
        "1080/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
        "# between\n"
        "\n"
        "720/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\"\n"
        "360/index.m3u8\n"
        "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,URI=\"720/iframes.m3u8\"\n"
        "stray-address.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
        "#dangling\n";
    // The keys are the addresses exactly as the playlist writes them, not resolved ones.
    std::map<std::string, std::string> kept = {{"audio/en.m3u8", "a0/index.m3u8"}};
    // Each unwanted variant goes together with its tag, as do the session key, the I-frame tag and
    // the last stream-info tag, which has no address. The "de" rendition is not in the map and is
    // dropped, while "muxed" has no address to replace and stays. An address without a stream-info
    // tag before it is passed through.
    EXPECT_EQ(rewrite_master(text, "720/index.m3u8", "v/index.m3u8", kept),
              "#EXTM3U\n"
              "#EXT-X-VERSION:6\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"a0/index.m3u8\"\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"muxed\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
              "# between\n"
              "\n"
              "v/index.m3u8\n"
              "stray-address.m3u8\n");
}

// Long recordings give playlists of this size. There is no time limit here, so work that grows
// with the square of the line count would show only as a slow test.
TEST(Rewrite, TensOfThousandsOfLinesInOneCall) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    LocalNames names;
    for (int i = 0; i < 60'000; ++i) {
        text += "#EXTINF:2.0,\nhttps://cdn.example/path/segment-" + std::to_string(i) + ".ts?token=abc\n";
        names.segments.push_back(std::to_string(i) + ".ts");
    }
    auto m = parse_media(text);
    ASSERT_EQ(m.segments.size(), 60'000u);
    // 60,000 segments of 2 seconds each.
    EXPECT_DOUBLE_EQ(m.duration, 120'000.0);
    auto out = rewrite_media(text, names);
    // Checking the last name is enough to notice a slip in counting: one line skipped or counted
    // twice would shift every name after it.
    EXPECT_EQ(parse_media(out).segments.back().uri, "59999.ts");
}

}  // namespace
}  // namespace m3u8
