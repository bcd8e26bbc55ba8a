/*
 * Forwards both updater commands to the module's functions; neither looks at its arguments, so
 * they cannot fail on them.
 */
#include "updater/commands.hpp"

namespace updater::command {

boost::asio::awaitable<core::CmdResult> updater_check(const core::Args&, PendingUpdateState& state) {
    return updater::updater_check(state);
}

boost::asio::awaitable<core::CmdResult> updater_install(const core::Args&, PendingUpdateState& state) {
    return updater::updater_install(state);
}

}  // namespace updater::command
