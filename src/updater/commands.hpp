#pragma once
// Commands of this module as the dispatcher calls them. The names and signatures are fixed by the
// command table in src/lib/dispatch.cpp; everything else in the module is the module's own.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"

namespace updater {
struct PendingUpdateState;
std::shared_ptr<PendingUpdateState> make_state();
boost::asio::awaitable<core::CmdResult> updater_check(PendingUpdateState& state);
boost::asio::awaitable<core::CmdResult> updater_install(PendingUpdateState& state);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> updater_check(const core::Args& args, PendingUpdateState& state);
boost::asio::awaitable<core::CmdResult> updater_install(const core::Args& args, PendingUpdateState& state);
}  // namespace command
}  // namespace updater
