#pragma once
// The privileged step of a Debian package update, plim-tv-install-update: where the package puts
// it and what its exit status means. It is run through pkexec, whose own failures are 126 and 127.

#include <string_view>

namespace updater::install_step {

// Relative to the folder of the executable.
inline constexpr std::string_view from_bindir = "../libexec/plim-tv/plim-tv-install-update";

inline constexpr int usage = 2;        // wrong arguments
inline constexpr int refused = 3;      // the package was refused; the reason is the last line of stderr
inline constexpr int tool_failed = 4;  // the package tool failed; its messages are on stderr

}  // namespace updater::install_step
