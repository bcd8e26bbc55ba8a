#pragma once
// A small EBML writer for building the Matroska cases ffmpeg does not make: damaged or odd heads,
// bitmap subtitle tracks, laced blocks, unknown-size clusters, Void padding.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ebml_writer {

using Buf = std::vector<std::uint8_t>;

inline void append(Buf& out, const Buf& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Buf cat(std::initializer_list<Buf> parts) {
    Buf out;
    for (const auto& p : parts) append(out, p);
    return out;
}

inline Buf text(std::string_view s) { return Buf(s.begin(), s.end()); }

// An element ID as written in the file (marker included): its minimal big-endian bytes.
inline Buf id(std::uint64_t v) {
    Buf out;
    for (int shift = 56; shift >= 0; shift -= 8)
        if (auto b = static_cast<std::uint8_t>(v >> shift); b || !out.empty()) out.push_back(b);
    return out;
}

// A data size with its marker, `width` bytes (0: the shortest that is not all ones).
inline Buf size(std::uint64_t v, int width = 0) {
    if (width == 0) {
        width = 1;
        while (width < 8 && v >= (std::uint64_t{1} << (7 * width)) - 1) ++width;
    }
    Buf out(static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    out[0] |= static_cast<std::uint8_t>(0x80 >> (width - 1));
    return out;
}

// The unknown size: every value bit set.
inline Buf unknown_size(int width = 1) {
    Buf out(static_cast<std::size_t>(width), 0xFF);
    out[0] = static_cast<std::uint8_t>(0xFF >> (width - 1));
    return out;
}

inline Buf element(std::uint64_t element_id, const Buf& payload, int size_width = 0) {
    return cat({id(element_id), size(payload.size(), size_width), payload});
}
inline Buf element_unknown(std::uint64_t element_id, const Buf& payload) {
    return cat({id(element_id), unknown_size(), payload});
}

inline Buf be(std::uint64_t v, int width) {
    Buf out(static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    return out;
}
inline Buf uint_element(std::uint64_t element_id, std::uint64_t v) {
    int width = 1;
    while (width < 8 && (v >> (8 * width))) ++width;
    return element(element_id, be(v, width));
}
inline Buf string_element(std::uint64_t element_id, std::string_view s) { return element(element_id, text(s)); }

// A Void element taking exactly `total` bytes (2 to 128, or 9 and more).
inline Buf void_element(std::size_t total) {
    const int width = total >= 9 ? 8 : 1;
    const std::size_t payload = total - 1 - static_cast<std::size_t>(width);
    return cat({id(0xEC), size(payload, width), Buf(payload, 0)});
}

// ----- Matroska vocabulary

inline Buf ebml_header(std::string_view doc_type = "matroska") {
    return element(0x1A45DFA3, cat({uint_element(0x4286, 1), uint_element(0x42F7, 1), uint_element(0x42F2, 4),
                                    uint_element(0x42F3, 8), string_element(0x4282, doc_type),
                                    uint_element(0x4287, 4), uint_element(0x4285, 2)}));
}

// The Segment header; its children follow it in the file.
inline Buf segment_header(std::optional<std::uint64_t> content_size = std::nullopt) {
    return cat({id(0x18538067), content_size ? size(*content_size, 8) : unknown_size(8)});
}

inline Buf info(std::optional<std::uint64_t> timestamp_scale) {
    Buf payload = string_element(0x4D80, "ebml_writer");
    if (timestamp_scale) append(payload, uint_element(0x2AD7B1, *timestamp_scale));
    return element(0x1549A966, payload);
}

struct Track {
    std::uint64_t number = 1;
    std::optional<std::uint8_t> type = 17;
    std::optional<std::string> codec;
    std::optional<std::string> language;
    std::optional<std::string> language_bcp47;
    std::optional<std::string> name;
    std::optional<std::uint64_t> flag_default;
    bool write_number = true;
};

inline Buf track_entry_payload(const Track& t) {
    Buf p;
    if (t.write_number) append(p, uint_element(0xD7, t.number));
    if (t.type) append(p, uint_element(0x83, *t.type));
    if (t.codec) append(p, string_element(0x86, *t.codec));
    if (t.flag_default) append(p, uint_element(0x88, *t.flag_default));
    if (t.name) append(p, string_element(0x536E, *t.name));
    if (t.language) append(p, string_element(0x22B59C, *t.language));
    if (t.language_bcp47) append(p, string_element(0x22B59D, *t.language_bcp47));
    return p;
}

inline Buf tracks(const std::vector<Track>& list) {
    Buf p;
    for (const auto& t : list) append(p, element(0xAE, track_entry_payload(t)));
    return element(0x1654AE6B, p);
}

// Block payload header: track number (as a size-style number), signed timecode, flags.
inline Buf block_payload(std::uint64_t track, std::int16_t timecode, std::uint8_t flags, const Buf& data) {
    return cat({size(track), be(static_cast<std::uint16_t>(timecode), 2), Buf{flags}, data});
}

inline Buf simple_block(std::uint64_t track, std::int16_t timecode, const Buf& data, std::uint8_t flags = 0x80) {
    return element(0xA3, block_payload(track, timecode, flags, data));
}

inline Buf block_group(std::uint64_t track, std::int16_t timecode, const Buf& data,
                       std::optional<std::uint64_t> duration, std::uint8_t flags = 0) {
    Buf p = element(0xA1, block_payload(track, timecode, flags, data));
    if (duration) append(p, uint_element(0x9B, *duration));
    return element(0xA0, p);
}

// Frames joined with Xiph lacing (flag 0x02): count − 1, then every size but the last.
inline Buf xiph_laced(const std::vector<Buf>& frames) {
    Buf p{static_cast<std::uint8_t>(frames.size() - 1)};
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        std::size_t n = frames[i].size();
        for (; n >= 255; n -= 255) p.push_back(255);
        p.push_back(static_cast<std::uint8_t>(n));
    }
    for (const auto& f : frames) append(p, f);
    return p;
}

inline Buf cluster(std::uint64_t timestamp, const Buf& children) {
    return element(0x1F43B675, cat({uint_element(0xE7, timestamp), children}));
}
inline Buf cluster_unknown(std::uint64_t timestamp, const Buf& children) {
    return element_unknown(0x1F43B675, cat({uint_element(0xE7, timestamp), children}));
}

// An ASS block payload: ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect, Text.
inline Buf ass_payload(std::string_view dialogue) {
    return text(std::string("0,0,Default,,0,0,0,,") + std::string(dialogue));
}

}  // namespace ebml_writer
