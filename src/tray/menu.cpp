/*
 * Holds the tray menu as a constant table and turns a chosen entry's id into an action.
 */
#include "tray/menu.hpp"

namespace tray {

namespace {
constexpr MenuEntry entries[] = {
    {"show_hide", "Show / Hide window", ""},
    {"", "", ""},
    {"nav:/livetv", "Live TV", ""},
    {"nav:/movies", "Movies", ""},
    {"nav:/series", "Series", ""},
    {"nav:/search", "Search", ""},
    {"nav:/epg", "Guide", ""},
    {"", "", ""},
    {"nav:/settings", "Settings", ""},
    {"", "", ""},
    {"quit", "Quit", "CmdOrCtrl+Q"},
};
}  // namespace

std::span<const MenuEntry> menu_entries() { return entries; }

MenuAction route_menu_id(std::string_view id) {
    // Cuts the four-character prefix: "nav:/movies" gives the path "/movies", while a bare "nav:"
    // navigates with an empty path.
    if (id.size() > 3 && id.starts_with("nav:")) return {MenuAction::navigate, std::string(id.substr(4))};
    if (id == "quit") return {MenuAction::quit, {}};
    if (id == "show_hide") return {MenuAction::toggle, {}};
    return {};
}

}  // namespace tray
