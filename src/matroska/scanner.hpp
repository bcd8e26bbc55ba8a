#pragma once
// The cluster scanner: fed the bytes of one HTTP response in order, in chunks of any size and
// starting anywhere in a Matroska file, it finds Cluster elements by itself and answers every
// complete text-subtitle block as a cue.
//
// Bounded by construction: input is taken in slices of at most 16 KiB; unwanted elements are
// skipped by counting, never buffered; the buffer holds at most one slice plus a header or a
// search window; at most one subtitle block (256 KiB at most) is collected at a time. Malformed
// data never fails: the scanner waits for bytes it needs or searches for the next cluster.
//
// Not thread-safe; one scanner per response, fed from one task at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "matroska/ebml.hpp"
#include "matroska/subtitle.hpp"

namespace matroska {

struct ScannedCue {
    std::uint64_t track_number = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;

    bool operator==(const ScannedCue&) const = default;
};

// Track number → codec of the text-subtitle tracks.
using SubtitleTracks = std::map<std::uint64_t, SubtitleCodec>;

class ClusterScanner {
public:
    static constexpr std::size_t slice_bytes = 16'384;
    static constexpr std::uint64_t max_cluster_bytes = 268'435'456;
    static constexpr std::uint64_t max_block_bytes = 262'144;
    static constexpr std::uint64_t max_timestamp_bytes = 16;
    static constexpr std::uint64_t default_duration_ms = 3'000;

    // `tracks`: the text-subtitle tracks; `timestamp_scale`: nanoseconds per timestamp unit (the caller maps 0 to 1,000,000).
    ClusterScanner(const SubtitleTracks& tracks, std::uint64_t timestamp_scale);

    // The cues completed by these bytes, in scan order.
    std::vector<ScannedCue> feed(Bytes bytes);

    // Memory held by the buffer and the block being collected.
    std::size_t held_bytes() const { return buf_.capacity() + collect_.data.capacity(); }

private:
    enum class Collect : std::uint8_t { none, simple_block, block_group };
    struct Collecting {
        Collect kind = Collect::none;
        std::vector<std::uint8_t> data;
        std::size_t needed = 0;
        std::uint64_t track = 0;
        std::uint64_t start = 0;  // SimpleBlock: start in timestamp units
        SubtitleCodec codec = SubtitleCodec::utf8;
    };

    void run(std::vector<ScannedCue>& out);
    void count_cluster(std::uint64_t n);
    // Each returns false when more bytes are needed.
    bool step_search();
    bool step_element(std::vector<ScannedCue>& out);

    std::size_t avail() const { return buf_.size() - pos_; }
    Bytes window() const { return Bytes(buf_.data() + pos_, buf_.size() - pos_); }
    void consume(std::size_t n);  // drops buffered bytes that belong to the current cluster
    void skip_element(std::size_t header_len, std::uint64_t size);
    const SubtitleCodec* codec_of(std::uint64_t track) const;
    std::uint64_t to_ms(std::uint64_t units) const;
    std::uint64_t block_start(std::int16_t timecode) const;
    void finish_collect(std::vector<ScannedCue>& out);

    std::vector<std::pair<std::uint64_t, SubtitleCodec>> tracks_;  // sorted by number
    std::uint64_t scale_;

    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;  // start of unconsumed bytes in buf_
    bool searching_ = true;
    bool cluster_sized_ = false;
    std::uint64_t cluster_remaining_ = 0;
    std::uint64_t cluster_timestamp_ = 0;
    std::uint64_t skip_ = 0;
    Collecting collect_;
};

}  // namespace matroska
