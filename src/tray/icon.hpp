#pragma once
#include <span>

namespace tray {
// The 128 × 128 RGBA PNG of the tray icon.
std::span<const unsigned char> icon_png();
}  // namespace tray
