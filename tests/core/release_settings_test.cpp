// core/test_settings.cpp compiled here without PLIM_TEST_SETTINGS, as the shipped programs link
// it: none of the test-only settings is honoured, whatever the environment says, and the WebDriver
// switch is refused.
#include "core/test_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ReleaseSettings, NothingOfTheTestBuildIsHonoured) {
    ::setenv("PLIM_TV_TEST_CA", "/tmp/ca.pem", 1);
    ::setenv("PLIM_TV_TEST_BWRAP", "/bin/false", 1);
    EXPECT_FALSE(core::test_settings::extra_ca_file());
    EXPECT_FALSE(core::test_settings::value("CA"));
    EXPECT_FALSE(core::test_settings::value("BWRAP"));
    EXPECT_FALSE(core::test_settings::automation_allowed());
}
