// Writes starting inputs for the two fuzz targets: real ffmpeg heads and clusters, and the odd
// shapes the EBML writer makes. Usage: matroska_fuzz_seeds <out-dir> (creates head/ and scanner/).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "matroska/support/ebml_writer.hpp"
#include "matroska/support/mkv_fixture.hpp"

namespace fs = std::filesystem;
namespace w = ebml_writer;

namespace {

// Creates the directory when needed and replaces a file of the same name. Binary mode keeps the
// bytes from being changed by newline translation.
void save(const fs::path& dir, const std::string& name, const w::Buf& b) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                     static_cast<std::streamsize>(b.size()));
}

// The first n bytes, or the whole buffer when it is shorter, so a small sample file does not lead
// to reading past its end.
w::Buf first(const w::Buf& b, std::size_t n) { return w::Buf(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size()))); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path out = argv[1];
    const w::Buf sample = mkv_fixture::read_file(mkv_fixture::sample_mkv());

    // This track carries both language forms, a tab inside its name and an explicit default flag
    // of 0, so one seed reaches several text and flag paths. The copy below is made after these
    // are set and differs only in number and codec.
    w::Track sub;
    sub.number = 3;
    sub.codec = "S_TEXT/UTF8";
    sub.language = "eng";
    sub.language_bcp47 = "en-GB";
    sub.name = "Eng\tlish";
    sub.flag_default = 0;
    w::Track ass = sub;
    ass.number = 2;
    ass.codec = "S_TEXT/ASS";
    const w::Buf start = w::cat({w::ebml_header(), w::segment_header()});

    save(out / "head", "ffmpeg", first(sample, 4096));
    save(out / "head", "unknown-tracks",
         w::cat({start, w::info(100'000), w::element_unknown(0x1654AE6B, w::element(0xAE, w::track_entry_payload(sub)))}));
    save(out / "head", "void-then-tracks", w::cat({start, w::void_element(40), w::tracks({sub, ass})}));

    // Puts the two control bytes in front that scanner_one takes off again. Scale 0 selects
    // 1'000'000, and seed 17 makes the first chunk at most 58 bytes.
    auto scanner = [&](const std::string& name, std::uint8_t scale, std::uint8_t seed, const w::Buf& b) {
        save(out / "scanner", name, w::cat({w::Buf{scale, seed}, b}));
    };
    scanner("ffmpeg", 0, 3, first(sample, 24'000));
    // Mixes block shapes in one input: a negative relative time, a block group with a duration, a
    // laced block, and track 9, which scanner_one does not list. The second cluster has no stated
    // size, so its end can only be found from what follows, and the last cluster holds an inner
    // element of unknown size.
    scanner("kinds", 0, 17, w::cat({w::cluster(1000, w::cat({w::simple_block(1, -5, w::text("Hi\r\n")),
                                                              w::block_group(2, 5, w::ass_payload("{\\i1}a\\Nb"), 20),
                                                              w::simple_block(3, 0, w::xiph_laced({w::text("x"), w::text("y")}), 0x82),
                                                              w::simple_block(9, 0, w::Buf(40, 0x1F))})),
                                     w::cluster_unknown(2000, w::cat({w::simple_block(127, 0, w::ass_payload("u")),
                                                                      w::element(0xBF, w::Buf(4, 0))})),
                                     w::element(0x1C53BB6B, w::Buf(8, 0xA3)),
                                     w::cluster(3000, w::element_unknown(0xA0, w::Buf(4, 0)))}));
    return 0;
}
