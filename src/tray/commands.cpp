/*
 * Passes the boolean argument "enabled" on to the tray setting; a failed read leaves it unchanged.
 */
#include "tray/commands.hpp"

namespace tray::command {

core::CmdResult set_close_to_tray(const core::Args& a, CloseToTrayState& state) {
    auto enabled = a.boolean("enabled");
    if (!enabled) return core::fail(enabled.error());
    return tray::set_close_to_tray(state, *enabled);
}

}  // namespace tray::command
