/*
 * Turns a stream of file chunks into subtitle cues with a resumable state machine. Each slice is
 * appended to a buffer, and the main loop finishes a pending skip or collection before it searches
 * for a cluster or reads the next element. A step that lacks bytes leaves the read position where
 * it can resume with the next slice. Bytes taken inside a cluster of known size are counted
 * against it, so its end is noticed without a closing mark. Collected blocks are decoded and timed
 * from the cluster's timestamp, which must therefore have been read before them.
 */
#include "matroska/scanner.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace matroska {

namespace {

constexpr std::uint8_t lacing_bits = 0x06;
constexpr std::size_t simple_block_probe = 11;  // track number (up to 8), timecode, flags
constexpr std::size_t block_group_probe = 32;
// Longest wait with bytes buffered: a BlockGroup header (16) plus its probe (32).
constexpr std::size_t max_leftover = 64;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturate(unsigned __int128 v) { return v > u64_max ? u64_max : static_cast<std::uint64_t>(v); }

// Comparing against the room left above `b` avoids the wrap that testing the finished sum would
// suffer.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

// Offset of the Cluster ID 1F 43 B6 75 in `w`, or npos.
std::size_t find_cluster_id(Bytes w) {
    const std::uint8_t* base = w.data();
    const std::uint8_t* p = base;
    const std::uint8_t* end = base + w.size();
    while (end - p >= 4) {
        // The last three bytes are left out of the search so that p[1] to p[3] stay in range: with
        // four bytes left, only the first is examined.
        p = static_cast<const std::uint8_t*>(std::memchr(p, 0x1F, static_cast<std::size_t>(end - p - 3)));
        if (!p) break;
        if (p[1] == 0x43 && p[2] == 0xB6 && p[3] == 0x75) return static_cast<std::size_t>(p - base);
        ++p;
    }
    return std::string::npos;
}

// The header of a Block or SimpleBlock payload: track number, signed timecode, flags.
struct BlockHeader {
    std::uint64_t track = 0;
    std::int16_t timecode = 0;
    std::uint8_t flags = 0;
    std::size_t length = 0;
};

std::optional<BlockHeader> read_block_header(Bytes p) {
    const Vint tn = read_vint_size(p);
    // Two timecode bytes and one flag byte must follow the track number.
    if (!tn.ok() || p.size() < std::size_t{tn.length} + 3) return std::nullopt;
    BlockHeader h;
    // A size-style number; an all-ones value still names a track.
    h.track = tn.value;
    // The timecode is signed and big-endian: FF FE reads as -2, a block two units before the
    // cluster's timestamp.
    h.timecode = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[tn.length] << 8 | p[tn.length + 1]));
    h.flags = p[tn.length + 2];
    h.length = std::size_t{tn.length} + 3;
    return h;
}

}  // namespace

// The map iterates in key order, so the copied vector is already sorted as codec_of's binary
// search needs.
ClusterScanner::ClusterScanner(const SubtitleTracks& tracks, std::uint64_t timestamp_scale)
    : tracks_(tracks.begin(), tracks.end()), scale_(timestamp_scale) {
    buf_.reserve(slice_bytes + max_leftover);
}

std::vector<ScannedCue> ClusterScanner::feed(Bytes bytes) {
    std::vector<ScannedCue> out;
    while (!bytes.empty()) {
        // Slicing bounds the growth of the buffer however large the caller's chunk is.
        Bytes slice = bytes.first(std::min(slice_bytes, bytes.size()));
        bytes = bytes.subspan(slice.size());
        // A pending skip implies an empty buffer: take it from the slice without copying.
        if (skip_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, slice.size()));
            skip_ -= n;
            // Skipped bytes still belong to the cluster, though they never enter the buffer.
            count_cluster(n);
            slice = slice.subspan(n);
            if (slice.empty()) continue;
        }
        if (pos_ == buf_.size()) {
            buf_.clear();
        } else if (pos_ > 0) {
            // Dropping the consumed front keeps just the unfinished tail, so the copy is small.
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        }
        pos_ = 0;
        buf_.insert(buf_.end(), slice.begin(), slice.end());
        run(out);
    }
    return out;
}

void ClusterScanner::count_cluster(std::uint64_t n) {
    if (searching_ || !cluster_sized_) return;
    // Clamping to 0 makes an element that overruns its cluster end the cluster rather than wrap
    // the counter.
    cluster_remaining_ = n > cluster_remaining_ ? 0 : cluster_remaining_ - n;
}

void ClusterScanner::consume(std::size_t n) {
    pos_ += n;
    count_cluster(n);
}

// Only the header is counted here. The payload is counted as it is passed over, by run or by feed,
// possibly over several slices.
void ClusterScanner::skip_element(std::size_t header_len, std::uint64_t size) {
    consume(header_len);
    skip_ = size;
}

const SubtitleCodec* ClusterScanner::codec_of(std::uint64_t track) const {
    auto it = std::lower_bound(tracks_.begin(), tracks_.end(), track,
                               [](const auto& e, std::uint64_t t) { return e.first < t; });
    return (it != tracks_.end() && it->first == track) ? &it->second : nullptr;
}

std::uint64_t ClusterScanner::to_ms(std::uint64_t units) const {
    // The 128-bit product cannot overflow. 90 units at a scale of 500,000 ns make 45,000,000 ns,
    // which is 45 ms.
    return saturate(static_cast<unsigned __int128>(units) * scale_ / 1'000'000u);
}

std::uint64_t ClusterScanner::block_start(std::int16_t timecode) const {
    if (timecode < 0) {
        // Widening before the negation lets -32768 become 32768. With a cluster timestamp of 100,
        // a timecode of -150 gives 0, not a wrapped value.
        const auto back = static_cast<std::uint64_t>(-static_cast<std::int32_t>(timecode));
        return cluster_timestamp_ > back ? cluster_timestamp_ - back : 0;
    }
    return add_saturating(cluster_timestamp_, static_cast<std::uint64_t>(timecode));
}

void ClusterScanner::run(std::vector<ScannedCue>& out) {
    for (;;) {
        // The skip comes first because the bytes at `pos_` are still payload of the skipped
        // element and must not be parsed as headers.
        if (skip_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, avail()));
            consume(n);
            skip_ -= n;
            if (skip_ > 0) return;
            continue;
        }
        if (collect_.kind != Collect::none) {
            // A block with no payload needs 0 bytes and finishes at once, even on an empty buffer.
            const std::size_t n = std::min(collect_.needed - collect_.data.size(), avail());
            collect_.data.insert(collect_.data.end(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                 buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
            consume(n);
            if (collect_.data.size() < collect_.needed) return;
            finish_collect(out);
            continue;
        }
        if (searching_) {
            if (!step_search()) return;
            continue;
        }
        // This test comes after skipping and collecting, so the cluster's last element is
        // completed before the search resumes.
        if (cluster_sized_ && cluster_remaining_ == 0) {
            searching_ = true;
            continue;
        }
        if (!step_element(out)) return;
    }
}

bool ClusterScanner::step_search() {
    if (avail() < 4) return false;
    const std::size_t at = find_cluster_id(window());
    if (at == std::string::npos) {
        // At least four bytes were available, so this always moves forward.
        pos_ = buf_.size() - 3;  // a Cluster ID may start in the last three bytes
        return false;
    }
    pos_ += at;
    const Bytes w = window();
    const Vint size = read_vint_size(w.subspan(4));
    // `pos_` already stands on the ID, so the next slice resumes at this candidate.
    if (size.status == VintStatus::incomplete) return false;
    bool accept = size.ok() && (size.unknown || size.value <= max_cluster_bytes);
    if (accept) {
        // The four ID bytes can also occur by chance inside other data; requiring a known child ID
        // right after the size weeds out such matches.
        const Vint child = read_id(w.subspan(4 + size.length));
        if (child.status == VintStatus::incomplete) return false;
        accept = child.ok() && is_cluster_child(child.value);
    }
    if (!accept) {
        // Only one byte is given up, so a real Cluster ID just behind a false one is still found.
        pos_ += 1;
        return true;
    }
    // The child's ID was only peeked at and is left for step_element to read.
    pos_ += 4 + size.length;
    searching_ = false;
    cluster_sized_ = !size.unknown;
    cluster_remaining_ = size.value;
    // Blocks that come before this cluster's own timestamp count from 0, not from the previous
    // cluster's time.
    cluster_timestamp_ = 0;
    return true;
}

bool ClusterScanner::step_element(std::vector<ScannedCue>& out) {
    const Bytes w = window();
    const Header h = read_header(w);
    if (h.status == VintStatus::incomplete) return false;
    if (!h.ok()) {
        // Nothing is consumed, so the search starts at the damaged byte itself.
        searching_ = true;  // damaged cluster: look for the next one
        return true;
    }
    if (!cluster_sized_ && !is_cluster_child(h.id)) {
        searching_ = true;  // end of a cluster of unknown size: search from this element
        return true;
    }
    // Without a size there is no end to skip to, so the search goes on inside the element.
    if (h.unknown) {
        consume(h.length);
        searching_ = true;
        return true;
    }
    switch (h.id) {
        case id::timestamp: {
            // Each `break` in this switch leads to skip_element below, which passes over the whole
            // element.
            if (h.size > max_timestamp_bytes) break;
            const std::size_t total = h.length + static_cast<std::size_t>(h.size);
            if (avail() < total) return false;
            cluster_timestamp_ = read_uint(w.subspan(h.length, static_cast<std::size_t>(h.size)));
            consume(total);
            return true;
        }
        case id::simple_block: {
            // Waiting for the block's header alone lets an unwanted block be skipped without
            // buffering its payload.
            const std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(h.size, simple_block_probe));
            if (avail() < h.length + probe) return false;
            const auto bh = read_block_header(w.subspan(h.length, probe));
            if (!bh) break;
            const SubtitleCodec* codec = codec_of(bh->track);
            // This cannot wrap: the header was read from a probe no longer than `h.size`.
            const std::uint64_t rest = h.size - bh->length;
            if (!codec || (bh->flags & lacing_bits) || rest > max_block_bytes) break;
            consume(h.length + bh->length);
            collect_.kind = Collect::simple_block;
            collect_.needed = static_cast<std::size_t>(rest);
            collect_.track = bh->track;
            // The start is fixed now from the cluster timestamp in force; the conversion to
            // milliseconds waits until the block is decoded.
            collect_.start = block_start(bh->timecode);
            collect_.codec = *codec;
            collect_.data.clear();
            collect_.data.reserve(collect_.needed);
            return true;
        }
        case id::block_group: {
            const std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(h.size, block_group_probe));
            if (avail() < h.length + probe) return false;
            const Bytes g = w.subspan(h.length, probe);
            const Header first = read_header(g);
            // If the group opens with a Block of an unwanted track, the group is skipped unread.
            // If the probe cannot tell, the group is collected and finish_collect decides.
            if (first.ok() && first.id == id::block && !first.unknown) {
                Bytes p = g.subspan(first.length);
                if (first.size < p.size()) p = p.first(static_cast<std::size_t>(first.size));
                const Vint tn = read_vint_size(p);
                if (tn.ok() && !codec_of(tn.value)) break;
            }
            if (h.size > max_block_bytes) break;
            consume(h.length);
            collect_.kind = Collect::block_group;
            collect_.needed = static_cast<std::size_t>(h.size);
            collect_.data.clear();
            collect_.data.reserve(collect_.needed);
            return true;
        }
        default: break;
    }
    skip_element(h.length, h.size);
    return true;
}

// A SimpleBlock arrives here without its header, because step_element consumed it; a BlockGroup
// arrives whole and is parsed for its Block and duration.
void ClusterScanner::finish_collect(std::vector<ScannedCue>& out) {
    const Bytes data(collect_.data.data(), collect_.data.size());
    if (collect_.kind == Collect::simple_block) {
        if (auto text = decode_subtitle(collect_.codec, data)) {
            const std::uint64_t start = to_ms(collect_.start);
            out.push_back({collect_.track, start, add_saturating(start, default_duration_ms), std::move(*text)});
        }
    } else {
        // The duration may stand before or after the Block, so the cue is built only once all
        // children are read.
        std::optional<std::uint64_t> duration;
        std::optional<BlockHeader> block;
        Bytes block_payload;
        std::size_t pos = 0;
        while (pos < data.size()) {
            const Header c = read_header(data.subspan(pos));
            if (!c.ok()) break;
            const std::size_t start = pos + c.length;
            const std::size_t left = data.size() - start;
            const std::size_t len = (c.unknown || c.size > left) ? left : static_cast<std::size_t>(c.size);
            const Bytes payload = data.subspan(start, len);
            if (c.id == id::block_duration) {
                duration = read_uint(payload);
            } else if (c.id == id::block) {
                if (auto bh = read_block_header(payload)) {
                    block = bh;
                    // This span points into `collect_.data`, so the text must be decoded before
                    // the data is cleared below.
                    block_payload = payload.subspan(bh->length);
                }
            }
            pos = start + len;
        }
        if (block && !(block->flags & lacing_bits)) {
            if (const SubtitleCodec* codec = codec_of(block->track)) {
                if (auto text = decode_subtitle(*codec, block_payload)) {
                    const std::uint64_t start = to_ms(block_start(block->timecode));
                    // The stated duration is in timestamp units and needs scaling; the fallback is
                    // already in milliseconds, so a start of 45,000 ends at 48,000.
                    const std::uint64_t length = duration ? to_ms(*duration) : default_duration_ms;
                    out.push_back({block->track, start, add_saturating(start, length), std::move(*text)});
                }
            }
        }
    }
    // Resetting the kind returns run to parsing elements. Clearing the data keeps its capacity for
    // the next block, which held_bytes still counts.
    collect_.kind = Collect::none;
    collect_.data.clear();
}

}  // namespace matroska
