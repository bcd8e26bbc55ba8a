/*
 * Checks how the sandbox kind follows from SNAP, SNAP_NAME, FLATPAK_ID and the executable's own
 * directory, and how that kind is written into the page script. The variables belong to the whole
 * process, so each case sets or clears all three before it asks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "endpoints/endpoints.hpp"
#include "external_player/commands.hpp"

namespace {

namespace fs = std::filesystem;

// A null pointer means unset and "" means set but empty. The cases below need the difference.
struct Env {
    const char* snap;
    const char* snap_name;
    const char* flatpak_id;
};

void apply(const Env& e) {
    auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
    set("SNAP", e.snap);
    set("SNAP_NAME", e.snap_name);
    set("FLATPAK_ID", e.flatpak_id);
}

TEST(SandboxKind, FollowsTheEnvironmentAndTheExecutablePath) {
    if (fs::exists("/.flatpak-info")) GTEST_SKIP() << "running inside a flatpak";
    const std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
    // For example, /build/tests becomes /build/test: it starts the executable's path as text but
    // is not a directory above it.
    const std::string sibling = exe_dir.substr(0, exe_dir.size() - 1);  // same prefix, not a parent
    struct Case {
        Env env;
        const char* kind;
    };
    const std::string with_slash = exe_dir + "/";
    // The cases only borrow these strings, so with_slash needs a name of its own: a temporary
    // would be gone before the loop. When both kinds match, snap wins.
    const Case cases[] = {
        {{nullptr, nullptr, nullptr}, nullptr},
        {{exe_dir.c_str(), "plim", nullptr}, "snap"},
        {{with_slash.c_str(), "", nullptr}, "snap"},               // trailing separator, empty name
        {{exe_dir.c_str(), nullptr, nullptr}, nullptr},            // SNAP_NAME missing
        {{"", "plim", nullptr}, nullptr},                          // empty SNAP never counts
        {{sibling.c_str(), "plim", nullptr}, nullptr},             // a sibling sharing the prefix
        {{sibling.c_str(), "plim", "tv.plim"}, "flatpak"},
        {{exe_dir.c_str(), "plim", "tv.plim"}, "snap"},
        {{nullptr, nullptr, ""}, "flatpak"},                       // empty FLATPAK_ID still counts
    };
    for (const auto& c : cases) {
        apply(c.env);
        auto kind = external_player::sandbox_runtime_kind();
        if (c.kind) EXPECT_EQ(kind.value_or("none"), c.kind) << (c.env.snap ? c.env.snap : "-");
        else EXPECT_FALSE(kind) << (c.env.snap ? c.env.snap : "-") << " → " << *kind;
        auto cmd = external_player::sandbox_runtime();
        ASSERT_TRUE(cmd);
        // Running outside a sandbox is a success with a JSON null, not an error.
        EXPECT_EQ(cmd->is_null(), c.kind == nullptr);
    }
    apply({nullptr, nullptr, nullptr});
}

TEST(SandboxScript, AssignsTheKindOrNull) {
    EXPECT_EQ(endpoints::sandbox_script(std::nullopt), "window.__QZ_SANDBOX__ = null;");
    EXPECT_EQ(endpoints::sandbox_script(std::string("snap")), "window.__QZ_SANDBOX__ = \"snap\";");
}

}  // namespace
