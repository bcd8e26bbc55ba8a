#pragma once
// The container file of one download: an 84-byte header, then chunks of 1 MiB of plaintext, each
// sealed on its own under the download's content key with the nonce 0x00000000 ‖ n (u64 LE).
//
//   0  "PLIMVLT1"   8  version 1 (u32 LE)   12  chunk size 1,048,576 (u32 LE)
//  16  total (u64 LE, 0 while unfinished)   24  wrap nonce (12)   36  wrapped content key (32 + 16)
//
// Chunk n starts at 84 + n × 1,048,592. A container has one writer at a time; readers open their
// own handles and trust only the chunks of a container whose total is set.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vault/crypto.hpp"
#include "vault/io.hpp"

namespace vault {

inline constexpr std::uint64_t header_len = 84;
inline constexpr std::uint64_t chunk_plain = 1'048'576;
inline constexpr std::uint64_t chunk_sealed = chunk_plain + tag_len;
inline constexpr std::uint32_t container_version = 1;

constexpr std::uint64_t chunk_offset(std::uint64_t n) { return header_len + n * chunk_sealed; }
// Whole sealed chunks in a file of `len` bytes.
constexpr std::uint64_t whole_chunks(std::uint64_t len) {
    return len >= header_len + 1 ? (len - header_len) / chunk_sealed : 0;
}
// Size of a finished container holding `total` plaintext bytes.
constexpr std::uint64_t finished_size(std::uint64_t total) {
    return header_len + total + tag_len * ((total + chunk_plain - 1) / chunk_plain);
}
Nonce chunk_nonce(std::uint64_t n);

struct Header {
    Key content_key;
    std::uint64_t total = 0;
};

// "truncated container", "not a vault container", "unsupported container version",
// "unsupported chunk size", "cannot unlock this download".
core::Result<Header> read_header(const io::File& file, const Key& device_key);
// Seals `content_key` under the device key with a fresh wrap nonce and writes the header at 0.
core::Status write_header(const io::File& file, const Key& device_key, const Key& content_key);

// Flushes the container's data to disk, then stores the total in its header: the data is durable
// before the header can say the container is finished.
core::Status finalise(const io::File& file, std::uint64_t total);

// Opens chunk n into `out` (room for sealed.size() - 16 bytes); the plaintext length, or
// "chunk failed its integrity check".
core::Result<std::size_t> open_chunk(Aead& aead, std::uint64_t n, std::span<const std::uint8_t> sealed,
                                     std::uint8_t* out);

// The failure a resumed writer gives when the bytes it is about to seal at the position of a
// partially written chunk differ from what that chunk held: sealing them would reuse the nonce.
inline constexpr std::string_view resumed_data_differs = "the data at the resume point differs from what was stored";

// Writer state of one open container: the file, the content key, the next chunk number and the
// staging buffer (< 1 MiB between calls). No (content key, chunk) pair is ever sealed over two
// different plaintexts: a container that starts over from byte 0 gets a new content key (rekey),
// and a resumed writer checks the chunk it rewrites against the torn bytes it cut off.
class Writer {
public:
    // A new container in `file` (any content is replaced): fresh content key, header, length 84.
    static core::Result<Writer> create(io::File file, const Key& device_key);
    // Resumes an unfinished container whose header gave `header`: cuts the file back to its whole
    // chunks and continues after them.
    static core::Result<Writer> resume(io::File file, const Header& header);

    // After resume(), for a writer whose stream does not replay the source byte for byte: puts the
    // plaintext of the cut-off chunk back into the staging buffer, so that the chunk is sealed again
    // over the same bytes (at most one chunk; a whole one is sealed at once). `sealed`: the cut-off
    // bytes were a chunk sealed whole, so nothing may follow them.
    struct Restaged {
        std::uint64_t bytes = 0;
        bool sealed = false;
    };
    core::Result<Restaged> restage_torn();

    // Starts the container over from plaintext 0 under a new content key and a new header.
    core::Status rekey(const Key& device_key);

    // Appends plaintext; seals and writes every full chunk. Answers the plaintext bytes sealed by
    // this call (a multiple of 1 MiB). After a failure the writer must be abandoned.
    core::Result<std::uint64_t> absorb(std::span<const std::uint8_t> data);
    // Seals the staged tail as the last chunk (nothing when empty). Answers its length.
    core::Result<std::uint64_t> flush_tail();
    // Flushes the data to disk, then stores the total in the header.
    core::Status finalise(std::uint64_t total);

    std::uint64_t chunks() const { return counter_; }
    std::uint64_t sealed_plaintext() const { return counter_ * chunk_plain; }
    std::size_t staged() const { return staging_.size(); }
    void drop_staged() { staging_.clear(); }
    const io::File& file() const { return file_; }

    Writer(Writer&&) noexcept = default;
    Writer& operator=(Writer&&) noexcept = default;
    ~Writer();

private:
    Writer(io::File file, const Key& content_key, std::uint64_t counter);
    core::Status seal_and_write(std::span<const std::uint8_t> plaintext);

    struct TornChunk {
        std::uint64_t index = 0;
        std::vector<std::uint8_t> plaintext;  // as far as the cut-off bytes reach
        bool complete = false;                // the cut-off bytes were a whole sealed chunk
    };

    io::File file_;
    Key key_;
    Aead aead_;
    std::uint64_t counter_ = 0;
    std::vector<std::uint8_t> staging_;
    std::vector<std::uint8_t> sealed_;
    std::optional<TornChunk> torn_;
};

}  // namespace vault
