#pragma once
// Settings that only test builds (-DPLIM_TEST_SETTINGS=ON) take from the environment. Release
// builds answer "none" for every one of them.
//
// Only test_settings.cpp is compiled with PLIM_TEST_SETTINGS, and every test-only setting is read
// through it: the shipped programs are linked from the test build's own objects with this one file
// compiled without it (cmake/Package.cmake).

#include <optional>
#include <string>
#include <string_view>

namespace core::test_settings {

// The variable PLIM_TV_TEST_<name> when it is set and not empty.
std::optional<std::string> value(std::string_view name);

// PLIM_TV_TEST_CA: a PEM CA file trusted in addition to the system store (the local portal's CA).
std::optional<std::string> extra_ca_file();

}  // namespace core::test_settings
