/*
 * Checks the access list that decides which command a page in a given window may call. Each row of
 * the table gives a command name, a window label and a page URL to shell::access::check and
 * compares the verdict. Two further tests fix the size of the main window's list and which window
 * receives events.
 */
#include "shell/access.hpp"

#include <gtest/gtest.h>

namespace {

using shell::access::Verdict;

// Exact totals make any added or removed entry fail here, so the list cannot grow unnoticed;
// change the numbers together with it.
TEST(AccessList, MainHas34CommandsAnd147PluginFunctions) {
    EXPECT_EQ(shell::access::main_command_count(), 34);
    EXPECT_EQ(shell::access::main_plugin_function_count(), 147);
}

struct Case {
    const char* name;
    const char* window;
    const char* page;
    Verdict verdict;
};

constexpr const char* app_page = "plim://localhost/livetv/";
constexpr const char* remote = "https://example.test:8443/watch?v=1";

// In the main window a name on no list is unknown, and names are case-sensitive. A listed name
// from the wrong window or page is not_allowed: the sniffer's reports need an http or https page,
// main's commands the app's own host.
const Case cases[] = {
    {"vault_list", "main", app_page, Verdict::allowed},
    {"probe_manifest", "main", app_page, Verdict::allowed},
    {"warmup_read_staged", "main", app_page, Verdict::allowed},
    {"plugin:http|fetch", "main", app_page, Verdict::allowed},
    {"plugin:window-state|save_window_state", "main", app_page, Verdict::allowed},
    {"plugin:window|set_title", "main", app_page, Verdict::unknown},  // no setter but the listed ones
    {"plugin:fs|read_file", "main", app_page, Verdict::unknown},
    {"plugin:updater|check", "main", app_page, Verdict::unknown},
    {"plugin:http", "main", app_page, Verdict::unknown},
    {"sniff_report", "main", app_page, Verdict::not_allowed},
    {"sniff_report_drm", "main", app_page, Verdict::not_allowed},
    {"Vault_List", "main", app_page, Verdict::unknown},
    {"vault_list", "main", remote, Verdict::not_allowed},          // a remote page in main
    {"vault_list", "main", "plim://evil.host/", Verdict::not_allowed},
    {"plugin:log|log", "main", "http://127.0.0.1:9/", Verdict::not_allowed},
    {"sniff_report", "sniffer", remote, Verdict::allowed},
    {"sniff_report_drm", "sniffer", "http://10.0.0.1:8080/x", Verdict::allowed},
    {"sniff_report", "sniffer", "data:text/html,hi", Verdict::not_allowed},
    {"sniff_report", "sniffer", "file:///etc/passwd", Verdict::not_allowed},
    {"sniff_report", "sniffer", app_page, Verdict::not_allowed},
    {"vault_list", "sniffer", remote, Verdict::not_allowed},
    {"plugin:event|listen", "sniffer", remote, Verdict::not_allowed},
    {"sniff_report", "other", remote, Verdict::not_allowed},
    {"vault_list", "other", app_page, Verdict::not_allowed},
};

TEST(AccessList, ChecksNameWindowAndPageKind) {
    // The message names the row, since all of them share one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(shell::access::check(c.name, c.window, c.page), c.verdict)
            << c.name << " from " << c.window << " on " << c.page;
}

TEST(AccessList, OnlyTheSnifferGoesWithoutEvents) {
    EXPECT_TRUE(shell::access::receives_events("main"));
    EXPECT_FALSE(shell::access::receives_events("sniffer"));
}

}  // namespace
