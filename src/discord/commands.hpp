#pragma once
// Commands of this module as the dispatcher calls them. The names and signatures are fixed by the
// command table in src/lib/dispatch.cpp; everything else in the module is the module's own.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"

namespace discord {
struct RpcState;
std::shared_ptr<RpcState> make_state();

struct ButtonInput {
    std::string label;
    std::string url;
};

struct Activity {
    std::string client_id;
    std::optional<std::string> details, state_text, large_image, large_text, small_image, small_text;
    std::optional<std::int64_t> start_timestamp;
    std::optional<std::vector<ButtonInput>> buttons;
};
// Reads clientId, details, stateText, largeImage, largeText, smallImage, smallText,
// startTimestamp and buttons in that order; the error is the argument error.
core::Result<Activity> read_activity(const core::Args& args);
core::CmdResult discord_set_activity(RpcState& state, Activity activity);
core::CmdResult discord_clear(RpcState& state);
core::CmdResult discord_disconnect(RpcState& state);

// The activity sent to the chat client: only the fields given and not empty, at most two
// buttons whose label and url are not blank.
boost::json::object build_activity(const Activity& activity);

namespace ipc { struct Options; }
// Time limits of the presence connection (tests shorten them).
void set_ipc_options(RpcState& state, ipc::Options options);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
core::CmdResult discord_set_activity(const core::Args& args, RpcState& state);
core::CmdResult discord_clear(const core::Args& args, RpcState& state);
core::CmdResult discord_disconnect(const core::Args& args, RpcState& state);
}  // namespace command
}  // namespace discord
