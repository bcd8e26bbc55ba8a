// The test-only settings compiled as in a release build: none is honoured, whatever the
// environment says, and the WebDriver switch is refused.
#include "core/test_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef PLIM_TEST_SETTINGS
#error "this test must be compiled as a release build"
#endif

TEST(ReleaseSettings, NothingOfTheTestBuildIsHonoured) {
    ::setenv("PLIM_TV_TEST_CA", "/tmp/ca.pem", 1);
    ::setenv("PLIM_TV_TEST_BWRAP", "/bin/false", 1);
    EXPECT_FALSE(core::test_settings::extra_ca_file());
    EXPECT_FALSE(core::test_settings::sandbox_probe_program());
    EXPECT_FALSE(core::test_settings::automation_allowed());
}
