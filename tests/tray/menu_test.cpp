/*
 * Checks how the ids of tray menu entries turn into actions. A table of ids goes through the
 * router first, then the ids of the menu itself. Matching is exact, so another letter case or a
 * trailing blank gives none.
 */
#include "tray/menu.hpp"

#include <gtest/gtest.h>

using tray::MenuAction;

TEST(TrayMenu, EveryEntryIdRoutesAndNothingElseDoes) {
    struct Case {
        std::string id;
        MenuAction::Kind kind;
        std::string path;
    } cases[] = {
        {"show_hide", MenuAction::toggle, ""},   {"quit", MenuAction::quit, ""},
        {"nav:/movies", MenuAction::navigate, "/movies"}, {"nav:/settings", MenuAction::navigate, "/settings"},
        {"nav:", MenuAction::navigate, ""},      {"nav", MenuAction::none, ""},
        {"Quit", MenuAction::none, ""},          {"NAV:/movies", MenuAction::none, ""},
        {"", MenuAction::none, ""},              {"show_hide ", MenuAction::none, ""},
    };
    for (const auto& c : cases) {
        auto a = tray::route_menu_id(c.id);
        EXPECT_EQ(a.kind, c.kind) << c.id;
        EXPECT_EQ(a.path, c.path) << c.id;
    }
    // Each entry of the menu itself leads somewhere.
    int separators = 0;
    for (const auto& e : tray::menu_entries()) {
        // An entry with an empty id counts as a separator and is not routed, since the router
        // answers none for it.
        if (e.id.empty()) ++separators;
        else EXPECT_NE(tray::route_menu_id(e.id).kind, MenuAction::none) << e.id;
    }
    EXPECT_EQ(tray::menu_entries().size(), 11u);
    EXPECT_EQ(separators, 3);
}
