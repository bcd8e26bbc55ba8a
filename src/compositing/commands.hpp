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

namespace compositing {
core::CmdResult compositing_state();
core::CmdResult compositing_set(const std::string& setting);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
core::CmdResult compositing_state(const core::Args& args);
core::CmdResult compositing_set(const core::Args& args);
}  // namespace command
}  // namespace compositing
