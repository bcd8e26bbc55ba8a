/*
 * Looks up test-only environment variables when PLIM_TEST_SETTINGS is defined, and otherwise never
 * touches the environment.
 */
#include "core/test_settings.hpp"

#include <cstdlib>

namespace core::test_settings {

std::optional<std::string> value([[maybe_unused]] std::string_view name) {
#ifdef PLIM_TEST_SETTINGS
    std::string var = "PLIM_TV_TEST_" + std::string(name);
    // Null means unset; an empty value is treated the same way.
    if (const char* v = std::getenv(var.c_str()); v && *v) return std::string(v);
#endif
    return std::nullopt;
}

std::optional<std::string> extra_ca_file() {
#ifdef PLIM_TEST_SETTINGS
    const char* v = std::getenv("PLIM_TV_TEST_CA");
    if (v && *v) return std::string(v);
#endif
    return std::nullopt;
}

}  // namespace core::test_settings
