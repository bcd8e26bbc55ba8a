#pragma once
#include <span>

namespace shell {
// The 32 × 32 RGBA PNG every window of the program shows as its icon.
std::span<const unsigned char> window_icon_png();
}  // namespace shell
