#pragma once
// The command dispatcher: one row per native command, in the command channel's order, naming the
// module function that reads its arguments and runs it, and where it runs (sync ones in order on
// one strand off the GTK thread, async ones as runtime tasks; see shell/runner.hpp).

#include <span>
#include <string_view>

#include "shell/request.hpp"
#include "shell/state_registry.hpp"

namespace lib {

enum class Run { sync, async };

// False when the name is none of the commands (the shell answers "not found"). Otherwise the
// request is answered exactly once, also when the command throws.
bool dispatch_command(shell::Request& request, shell::StateRegistry& states);

// The command table, for tests: name and how it runs, in table order.
struct CommandInfo {
    std::string_view name;
    Run run;
};
std::span<const CommandInfo> command_table();

}  // namespace lib
