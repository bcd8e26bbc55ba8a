#pragma once
// Small UTF-8 helpers of the rendering decision.

#include <string>
#include <string_view>

namespace compositing::text {

bool valid_utf8(std::string_view s);
// Trims Unicode white space (the White_Space property) at both ends of valid UTF-8.
std::string_view trim(std::string_view s);
// Lower-cases for the marker search: ASCII letters, and the Kelvin sign, whose full lower case is
// an ASCII "k". Other characters lower-case to non-ASCII text, which no marker contains.
std::string lower_for_markers(std::string_view s);

}  // namespace compositing::text
