/*
 * Asks the access check for a verdict on a function name, a window and a page address, and pins
 * the size of the lists it draws on. Nothing is run; only the decision is tested.
 */
#include <gtest/gtest.h>

#include "shell/access.hpp"

namespace {

using shell::access::Verdict;

// The secret store is the main window's alone, and apart from the granted plugin functions.
TEST(SecretsAccess, MainWindowsOwnPagesOnly) {
    // Exact counts, so that adding or removing an entry fails here until the number is changed on
    // purpose.
    EXPECT_EQ(shell::access::main_secret_function_count(), 4);
    EXPECT_EQ(shell::access::main_plugin_function_count(), 147);
    EXPECT_EQ(shell::access::main_command_count(), 34);
    struct Case {
        const char* name;
        const char* window;
        const char* page;
        // not_allowed means the name is listed but the window or the page is wrong; unknown means
        // the name is not listed, even for the main window.
        Verdict verdict;
    } cases[] = {
        {"plugin:secrets|load_all", "main", "plim://localhost/login/", Verdict::allowed},
        {"plugin:secrets|set", "main", "plim://localhost/", Verdict::allowed},
        {"plugin:secrets|delete", "main", "plim://localhost/settings/", Verdict::allowed},
        {"plugin:secrets|clear", "main", "plim://localhost/settings/", Verdict::allowed},
        {"plugin:secrets|load_all", "sniffer", "https://example.test/", Verdict::not_allowed},
        {"plugin:secrets|load_all", "main", "https://example.test/", Verdict::not_allowed},
        {"plugin:secrets|load_all", "other", "plim://localhost/", Verdict::not_allowed},
        {"plugin:secrets|get", "main", "plim://localhost/", Verdict::unknown},
        {"plugin:secret|load_all", "main", "plim://localhost/", Verdict::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::access::check(c.name, c.window, c.page), c.verdict) << c.name << " in " << c.window;
}

}  // namespace
