/*
 * Runs the Matroska reader on arbitrary bytes and aborts as soon as a result breaks a promised
 * property. One body parses a file head and checks its texts; the other scans the same bytes whole
 * and in pieces and demands equal cues.
 */
#include "fuzz_bodies.hpp"

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "matroska/head.hpp"
#include "matroska/scanner.hpp"
#include "matroska/text.hpp"

namespace matroska_fuzz {

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A string counts as valid when the lossy decoder gives it back unchanged.
bool valid_utf8(const std::string& s) {
    const std::vector<std::uint8_t> b(s.begin(), s.end());
    return matroska::utf8_lossy(b) == s;
}

// The size limit is in characters, and a UTF-8 character takes up to 4 bytes. The loop needs
// unsigned char: bytes of multibyte characters are 0x80 or more and would be negative as signed
// char, failing the check.
void check_text(const std::string& s) {
    check(valid_utf8(s));
    check(s.size() <= 4 * matroska::max_track_text_chars);
    for (unsigned char c : s) check(c >= 0x20 && c != 0x7F);
}

}  // namespace

void head_one(const std::uint8_t* data, std::size_t size) {
    const auto head = matroska::parse_head(std::span(data, size));
    if (!head) return;
    for (const auto& t : head->tracks) {
        check_text(t.codec_id);
        if (t.language) check_text(*t.language);
        if (t.name) check_text(*t.name);
    }
}

void scanner_one(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    static constexpr std::uint64_t scales[] = {1'000'000, 1, 100'000, 1'000'000'000, ~std::uint64_t{0}};
    // The modulo keeps any selector byte in range: 7 % 5 picks index 2, a scale of 100'000.
    const std::uint64_t scale = scales[data[0] % std::size(scales)];
    const unsigned seed = data[1];
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    const matroska::SubtitleTracks tracks = {{1, matroska::SubtitleCodec::utf8},
                                             {2, matroska::SubtitleCodec::ass},
                                             {3, matroska::SubtitleCodec::utf8},
                                             {127, matroska::SubtitleCodec::ass}};
    const std::size_t bound =
        matroska::ClusterScanner::slice_bytes + 64 + matroska::ClusterScanner::max_block_bytes;

    matroska::ClusterScanner whole(tracks, scale);
    const auto expected = whole.feed(bytes);
    check(whole.held_bytes() <= bound);
    for (const auto& c : expected) {
        check(!c.text.empty() && valid_utf8(c.text));
        check(c.end_ms >= c.start_ms);
        check(tracks.count(c.track_number) == 1);
    }

    matroska::ClusterScanner chunked(tracks, scale);
    std::vector<matroska::ScannedCue> got;
    std::size_t pos = 0;
    for (unsigned i = 0; pos < bytes.size(); ++i) {
        // Chunks are 1 to 61 bytes long, so pos always advances. Seed 3 starts with 29 bytes, as
        // 23757 % 61 is 28; seed 0 feeds single bytes. The min trims the last chunk to what is
        // left.
        const std::size_t n = std::min<std::size_t>(1 + (seed * (i + 1) * 7919u) % 61, bytes.size() - pos);
        for (auto& c : chunked.feed(bytes.subspan(pos, n))) got.push_back(std::move(c));
        check(chunked.held_bytes() <= bound);
        pos += n;
    }
    check(got == expected);
}

}  // namespace matroska_fuzz
