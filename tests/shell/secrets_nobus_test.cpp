/*
 * Points the process's home, data and config directories at an empty scratch directory and its
 * session bus at a socket path there that nothing creates, then expects load, set, remove and
 * clear to fail. The environment is changed before the store is built, so neither its construction
 * nor its calls see the user's own session.
 */
#include "shell/plugins/secret_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using shell::plugins::SecretStore;

// Without a session bus every call fails with a clear error, and nothing is kept anywhere else.
TEST(SecretStoreWithoutBus, EveryCallFailsClearlyAndNothingIsWritten) {
    fs::path home = fs::temp_directory_path() / ("plim-nobus-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");

    SecretStore store("tv.plim.desktop.account");
    auto loaded = store.load_all();
    ASSERT_FALSE(loaded);
    auto set = store.set("qz_panel_session", "secret");
    ASSERT_FALSE(set);
    auto removed = store.remove("qz_panel_session");
    ASSERT_FALSE(removed);
    auto cleared = store.clear();
    ASSERT_FALSE(cleared);
    // Position 0 is the only one `rfind` may match here, so the text has to open the message,
    // while the reason after it may vary.
    for (const std::string& e : {loaded.error(), set.error(), removed.error(), cleared.error()})
        EXPECT_EQ(e.rfind("OTHER:the system credential store (Secret Service) is unavailable: ", 0), 0u) << e;

    // Directories may appear; only regular files count.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(home)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    fs::remove_all(home);
}

}  // namespace
