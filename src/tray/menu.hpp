#pragma once
// The tray menu: its entries in order and what choosing one does.

#include <span>
#include <string>
#include <string_view>

namespace tray {

struct MenuEntry {
    std::string_view id;  // empty for a separator
    std::string_view text;
    std::string_view accelerator;  // "CmdOrCtrl+Q" or empty
};

// The eleven entries, top to bottom.
std::span<const MenuEntry> menu_entries();

struct MenuAction {
    enum Kind { none, toggle, navigate, quit } kind = none;
    std::string path;  // for navigate
};

// "nav:<path>" navigates, "quit" quits, "show_hide" toggles the window; anything else does nothing.
MenuAction route_menu_id(std::string_view id);

}  // namespace tray
