#pragma once
// Text helpers for the Matroska reader: lossy UTF-8 decoding and the clean-up of head texts.

#include <cstddef>
#include <string>
#include <string_view>

#include "matroska/ebml.hpp"

namespace matroska {

// Head texts keep at most this many characters.
inline constexpr std::size_t max_track_text_chars = 200;

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(Bytes b);

// Every character except U+0000-U+001F and U+007F-U+009F, at most the first 200 of them.
// The input must be valid UTF-8 (as utf8_lossy makes it).
std::string sanitize_track_text(std::string_view text);

// Lossy UTF-8, trailing U+0000 removed, then sanitize_track_text.
std::string latin1_string(Bytes b);

// Unicode White_Space at either end / at the end of valid UTF-8 text.
std::string_view trim_space(std::string_view s);
std::string_view trim_space_end(std::string_view s);

}  // namespace matroska
