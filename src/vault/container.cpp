/*
 * Reads and writes an encrypted container: a header holding the content key wrapped under the
 * device key, then sealed chunks at offsets fixed by their index. A Writer gathers plaintext in
 * staging_, seals it as chunk counter_ and writes it there. The index is also the nonce, so under
 * one content key an index must never seal two different plaintexts; resume(), the torn chunk and
 * rekey() exist around that rule. The usual order is create or resume, absorb, flush_tail,
 * finalise.
 */
#include "vault/container.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace vault {

namespace {

constexpr std::uint64_t writeback_chunks = 8;
constexpr std::uint8_t magic[8] = {'P', 'L', 'I', 'M', 'V', 'L', 'T', '1'};

// Written byte by byte, lowest first, so the file does not depend on the host's byte order:
// 0x01020304 becomes 04 03 02 01.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// The index fills eight bytes from offset 4, lowest first, and the first four stay zero: chunk 1
// has only byte 4 set. This is unique only within one content key, hence the random key for each
// container.
Nonce chunk_nonce(std::uint64_t n) {
    Nonce nonce{};
    put_u64(nonce.data() + 4, n);
    return nonce;
}

core::Result<Header> read_header(const io::File& file, const Key& device_key) {
    std::uint8_t h[header_len];
    auto got = file.read_at(0, h);
    if (!got || *got < header_len) return core::fail("truncated container");
    if (std::memcmp(h, magic, sizeof magic) != 0) return core::fail("not a vault container");
    if (get_u32(h + 8) != container_version) return core::fail("unsupported container version");
    // Chunk offsets are computed from the constant, so a file made with another size could not be
    // located correctly.
    if (get_u32(h + 12) != chunk_plain) return core::fail("unsupported chunk size");
    Nonce wrap_nonce;
    std::copy_n(h + 24, wrap_nonce.size(), wrap_nonce.begin());
    Header out;
    Aead aead(device_key);
    // A wrong device key or an altered wrapped key fails authentication here, before any chunk is
    // touched.
    if (!aead.open(wrap_nonce, std::span<const std::uint8_t>(h + 36, 48), out.content_key.data()))
        return core::fail("cannot unlock this download");
    out.total = get_u64(h + 16);
    wipe(h);
    return out;
}

core::Status write_header(const io::File& file, const Key& device_key, const Key& content_key) {
    std::uint8_t h[header_len] = {};
    std::memcpy(h, magic, sizeof magic);
    put_u32(h + 8, container_version);
    put_u32(h + 12, static_cast<std::uint32_t>(chunk_plain));
    // The total stays zero until finalise() stores the real length at this offset.
    put_u64(h + 16, 0);
    Nonce wrap_nonce = random_nonce();
    std::copy(wrap_nonce.begin(), wrap_nonce.end(), h + 24);
    Aead aead(device_key);
    if (!aead.seal(wrap_nonce, content_key, h + 36)) return core::fail("key wrap failed");
    return file.write_at(0, h);
}

core::Result<std::size_t> open_chunk(Aead& aead, std::uint64_t n, std::span<const std::uint8_t> sealed,
                                     std::uint8_t* out) {
    // The nonce is derived from `n`, so a sealed chunk moved to another position fails as well as
    // a damaged one.
    if (!aead.open(chunk_nonce(n), sealed, out)) return core::fail("chunk failed its integrity check");
    return sealed.size() - tag_len;
}

Writer::Writer(io::File file, const Key& content_key, std::uint64_t counter)
    : file_(std::move(file)), key_(content_key), aead_(content_key), counter_(counter) {
    staging_.reserve(chunk_plain);
    sealed_.resize(chunk_sealed);
}

Writer::~Writer() { wipe(key_); }

core::Result<Writer> Writer::create(io::File file, const Key& device_key) {
    Key content = random_key();
    if (auto st = write_header(file, device_key, content); !st) return core::fail(st.error());
    // Drops whatever an existing file held behind the header; it was not sealed under the new key.
    if (auto st = file.truncate(header_len); !st) return core::fail(st.error());
    Writer w(std::move(file), content, 0);
    wipe(content);
    return w;
}

core::Result<Writer> Writer::resume(io::File file, const Header& header) {
    auto len = file.size();
    if (!len) return core::fail(len.error());
    // Writing continues at the first index that has no whole sealed chunk; everything before it is
    // kept.
    const std::uint64_t n = whole_chunks(*len);
    const std::uint64_t keep = chunk_offset(n);
    Writer w(std::move(file), header.content_key, n);
    if (*len > keep) {
        // Bytes of chunk n were written before (a torn write, or a last chunk whose total was never
        // stored). Whatever replaces them must be the same plaintext, or the nonce would be reused.
        std::vector<std::uint8_t> cut(static_cast<std::size_t>(std::min<std::uint64_t>(*len - keep, chunk_sealed)));
        auto got = w.file_.read_at(keep, cut);
        if (!got) return core::fail(got.error());
        cut.resize(*got);
        TornChunk torn;
        torn.index = n;
        torn.plaintext.resize(cut.size());
        // If the leftover authenticates, it is a finished short chunk, and a cut of 1000 + tag_len
        // bytes yields 1000 of plaintext. Otherwise it is decrypted without a check, to recover
        // what was sealed there.
        if (cut.size() > tag_len && w.aead_.open(chunk_nonce(n), cut, torn.plaintext.data())) {
            torn.complete = true;
            torn.plaintext.resize(cut.size() - tag_len);
        } else if (!w.aead_.decrypt_unchecked(chunk_nonce(n), cut, torn.plaintext.data())) {
            return core::fail("encrypt failed");
        }
        if (!cut.empty()) w.torn_ = std::move(torn);
        // Truncation must follow the read above, since it destroys the bytes that torn_ was
        // recovered from.
        if (auto st = w.file_.truncate(keep); !st) return core::fail(st.error());
    }
    return w;
}

// Puts the recovered plaintext back into staging_, so the caller can go on after those `bytes`. It
// does nothing once data has been staged or the counter has passed the torn chunk. `sealed` tells
// whether the bytes had passed authentication.
core::Result<Writer::Restaged> Writer::restage_torn() {
    Restaged out;
    if (!torn_ || torn_->index != counter_ || !staging_.empty()) return out;
    const auto& old = torn_->plaintext;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(old.size(), chunk_plain));
    staging_.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(n));
    out.bytes = n;
    out.sealed = torn_->complete;
    // A full chunk is sealed at once, which keeps staging_ shorter than a chunk between calls.
    if (staging_.size() == chunk_plain) {
        if (auto st = seal_and_write(staging_); !st) return core::fail(st.error());
        staging_.clear();
        ++counter_;
    }
    return out;
}

core::Status Writer::rekey(const Key& device_key) {
    Key content = random_key();
    if (auto st = write_header(file_, device_key, content); !st) return st;
    if (auto st = file_.truncate(header_len); !st) return st;
    key_ = content;
    aead_ = Aead(content);
    wipe(content);
    // Starting again at index 0 is allowed only because the key is new; for the same reason the
    // torn chunk no longer matters.
    counter_ = 0;
    staging_.clear();
    torn_.reset();
    return {};
}

// Seals under the current counter_ but does not advance it; that is left to the caller once the
// write has succeeded.
core::Status Writer::seal_and_write(std::span<const std::uint8_t> plaintext) {
    if (torn_ && torn_->index == counter_) {
        const auto& old = torn_->plaintext;
        const std::size_t common = std::min(old.size(), plaintext.size());
        bool same = std::equal(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(common), plaintext.begin());
        // A torn piece only has to agree over the common length, so 1000 old bytes may be the
        // start of a full chunk. A complete chunk must match in length too, because its tag covers
        // exactly that plaintext.
        if (torn_->complete && old.size() != plaintext.size()) same = false;
        if (!same) return core::fail(std::string(resumed_data_differs));
    }
    notify_seal(key_, counter_, plaintext);
    if (!aead_.seal(chunk_nonce(counter_), plaintext, sealed_.data())) return core::fail("encrypt failed");
    auto st = file_.write_at(chunk_offset(counter_), {sealed_.data(), plaintext.size() + tag_len});
    if (!st) return st;
    // Start writing back every few chunks as they come, so that the flush at the end (which must
    // come before the total is stored) finds little left to do.
    if ((counter_ + 1) % writeback_chunks == 0) {
        // With counter_ at 7 the range is chunks 0 to 7, at 15 it is 8 to 15. The result is
        // ignored because this is only a head start for the later sync.
        const std::uint64_t first = counter_ + 1 - writeback_chunks;
        (void)::sync_file_range(file_.fd(), static_cast<off64_t>(chunk_offset(first)),
                                static_cast<off64_t>(writeback_chunks * chunk_sealed), SYNC_FILE_RANGE_WRITE);
    }
    // Forgotten only after the write succeeded, so a retry after a failed write is still compared
    // with the old bytes.
    if (torn_ && torn_->index == counter_) torn_.reset();
    return {};
}

// Returns the plaintext bytes sealed by this call, not the bytes accepted. With ten bytes missing
// from the staged chunk, 30 new bytes return chunk_plain and leave 20 staged.
core::Result<std::uint64_t> Writer::absorb(std::span<const std::uint8_t> data) {
    std::uint64_t sealed = 0;
    while (!data.empty()) {
        // The input is sealed without copying only when nothing is staged; otherwise it would
        // overtake the earlier bytes.
        if (staging_.empty() && data.size() >= chunk_plain) {
            if (auto st = seal_and_write(data.first(chunk_plain)); !st) return core::fail(st.error());
            data = data.subspan(chunk_plain);
        } else {
            const std::size_t take = std::min<std::size_t>(chunk_plain - staging_.size(), data.size());
            staging_.insert(staging_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
            data = data.subspan(take);
            if (staging_.size() < chunk_plain) break;
            if (auto st = seal_and_write(staging_); !st) return core::fail(st.error());
            staging_.clear();
        }
        ++counter_;
        sealed += chunk_plain;
    }
    return sealed;
}

// Seals the short last chunk and returns its length. counter_ does not move, so nothing more may
// be sealed under this key afterwards.
core::Result<std::uint64_t> Writer::flush_tail() {
    if (staging_.empty()) return std::uint64_t{0};
    if (auto st = seal_and_write(staging_); !st) return core::fail(st.error());
    const std::uint64_t n = staging_.size();
    staging_.clear();
    return n;
}

core::Status finalise(const io::File& file, std::uint64_t total) {
    // Chunks are flushed first, so a stored total does not describe data that never reached the
    // disk.
    if (auto st = file.sync(); !st) return st;
    std::uint8_t t[8];
    put_u64(t, total);
    return file.write_at(16, t);
}

core::Status Writer::finalise(std::uint64_t total) { return vault::finalise(file_, total); }

}  // namespace vault
