#pragma once
// Settings that only test builds (-DPLIM_TEST_SETTINGS=ON) take from the environment. Release
// builds answer "none" for every one of them.

#include <optional>
#include <string>

namespace core::test_settings {

// PLIM_TV_TEST_CA: a PEM CA file trusted in addition to the system store (the local portal's CA).
std::optional<std::string> extra_ca_file();

// PLIM_TV_TEST_BWRAP: the program the web-process sandbox probe runs instead of /usr/bin/bwrap
// (tests make the probe fail with it, as on a machine without user namespaces).
std::optional<std::string> sandbox_probe_program();

// Whether "--automation" (WebDriver control of the main window, with the whole bridge) may be
// honoured: in test builds only. A release build refuses the switch.
bool automation_allowed();

}  // namespace core::test_settings
