#pragma once
// Text-subtitle payloads of Matroska blocks turned into plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "matroska/ebml.hpp"

namespace matroska {

enum class SubtitleCodec : std::uint8_t {
    utf8,  // "S_TEXT/UTF8"
    ass,   // "S_TEXT/ASS" and "S_TEXT/SSA"
};

// The text codec a codec id names, or none for every other codec (bitmap subtitles included).
std::optional<SubtitleCodec> subtitle_codec_for(std::string_view codec_id);

// Plain text of one block payload; none when nothing is left to show.
//   UTF-8: CR LF and lone CR become LF, trailing white space removed.
//   ASS/SSA: the text after the eighth comma, override blocks {...} removed, \N → LF,
//            \h → U+00A0, \n → space, trimmed.
std::optional<std::string> decode_subtitle(SubtitleCodec codec, Bytes payload);

}  // namespace matroska
