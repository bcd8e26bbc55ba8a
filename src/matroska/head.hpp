#pragma once
// The head parser: reads the start of a Matroska or WebM file (EBML header, Segment, Info, Tracks)
// and answers the tracks and the timestamp scale. Pure code over a byte span; malformed or
// truncated input gives no head, never an error. Elements running past the available bytes are
// cut there; elements of unknown size run to the end of their parent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "matroska/ebml.hpp"

namespace matroska {

inline constexpr std::uint64_t default_timestamp_scale = 1'000'000;

namespace track_type {
inline constexpr std::uint8_t video = 1;
inline constexpr std::uint8_t audio = 2;
inline constexpr std::uint8_t subtitle = 17;
}  // namespace track_type

struct MkvTrack {
    std::uint64_t number = 0;
    std::uint8_t track_type = 0;
    std::string codec_id;  // empty when absent
    std::optional<std::string> language;
    std::optional<std::string> name;
    bool default_ = true;

    bool operator==(const MkvTrack&) const = default;
};

struct HeadInfo {
    std::vector<MkvTrack> tracks;                          // file order
    std::uint64_t timestamp_scale = default_timestamp_scale;  // nanoseconds per timestamp unit
};

std::optional<HeadInfo> parse_head(Bytes data);

// Exposed for tests.
std::optional<std::uint64_t> parse_info(Bytes payload);
std::vector<MkvTrack> parse_tracks(Bytes payload);

}  // namespace matroska
