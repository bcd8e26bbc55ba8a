#pragma once
// EBML primitives: the element IDs this reader knows and the variable-length number readers.
// Every reader takes the bytes available and never reads past them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace matroska {

using Bytes = std::span<const std::uint8_t>;

// Element IDs, marker bits included (as they appear in the file).
namespace id {
inline constexpr std::uint64_t ebml = 0x1A45DFA3;
inline constexpr std::uint64_t segment = 0x18538067;
inline constexpr std::uint64_t info = 0x1549A966;
inline constexpr std::uint64_t timestamp_scale = 0x2AD7B1;
inline constexpr std::uint64_t tracks = 0x1654AE6B;
inline constexpr std::uint64_t track_entry = 0xAE;
inline constexpr std::uint64_t track_number = 0xD7;
inline constexpr std::uint64_t track_type = 0x83;
inline constexpr std::uint64_t codec_id = 0x86;
inline constexpr std::uint64_t flag_default = 0x88;
inline constexpr std::uint64_t name = 0x536E;
inline constexpr std::uint64_t language = 0x22B59C;
inline constexpr std::uint64_t language_bcp47 = 0x22B59D;
inline constexpr std::uint64_t cluster = 0x1F43B675;
inline constexpr std::uint64_t timestamp = 0xE7;
inline constexpr std::uint64_t simple_block = 0xA3;
inline constexpr std::uint64_t block_group = 0xA0;
inline constexpr std::uint64_t block = 0xA1;
inline constexpr std::uint64_t block_duration = 0x9B;
inline constexpr std::uint64_t crc32 = 0xBF;
inline constexpr std::uint64_t void_ = 0xEC;
inline constexpr std::uint64_t silent_tracks = 0x5854;
}  // namespace id

// The children a Cluster may hold as far as the scanner is concerned; anything else in a cluster
// of unknown size means the cluster has ended.
constexpr bool is_cluster_child(std::uint64_t v) {
    return v == id::block_group || v == id::simple_block || v == id::crc32 || v == id::timestamp ||
           v == id::void_ || v == id::silent_tracks;
}

enum class VintStatus : std::uint8_t {
    ok,
    invalid,     // first byte 0
    incomplete,  // fewer bytes than the length announces (or none at all)
};

struct Vint {
    VintStatus status = VintStatus::invalid;
    std::uint64_t value = 0;  // ID: with its marker; size: without it
    std::uint8_t length = 0;  // bytes taken by the field
    bool unknown = false;     // size only: every value bit set

    bool ok() const { return status == VintStatus::ok; }
};

// Length of a variable-length field from its first byte (1..8), 0 for a zero byte.
constexpr unsigned vint_length(std::uint8_t first) { return first ? static_cast<unsigned>(__builtin_clz(first)) - 23 : 0; }

// An element ID, compared with its marker included.
Vint read_id(Bytes b);
// An element data size: the value without the marker; all value bits set means unknown size.
Vint read_vint_size(Bytes b);
// Big-endian unsigned integer over the whole payload, keeping the low 64 bits; empty reads as 0.
std::uint64_t read_uint(Bytes b);

// One element header: ID and size read back to back.
struct Header {
    VintStatus status = VintStatus::invalid;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    bool unknown = false;
    std::size_t length = 0;  // ID + size fields

    bool ok() const { return status == VintStatus::ok; }
};
Header read_header(Bytes b);

}  // namespace matroska
