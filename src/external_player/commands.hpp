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

namespace external_player {
struct ExternalPlayerState;
std::shared_ptr<ExternalPlayerState> make_state();

// The optional `reuse` record: reuse a running player of this kind (mpv, vlc).
struct ReuseConfig {
    std::string kind;
    bool enabled = false;
    std::string url;
};

struct LaunchRequest {
    std::string path;
    std::vector<std::string> args;
    std::string mode;
    ReuseConfig reuse;  // absent or null: empty kind, disabled, empty url
};
// Reads path, args, mode and reuse in that order; the error is the argument error.
core::Result<LaunchRequest> read_launch_request(const core::Args& args);
boost::asio::awaitable<core::CmdResult> launch_external_player(ExternalPlayerState& state, LaunchRequest request);

// The modes of launch_external_player, for tests and the command.
boost::asio::awaitable<core::CmdResult> launch_mode(ExternalPlayerState& state, const LaunchRequest& request);
// Starts the exit watcher of a "mpv" or "vlc" player (nothing for other kinds, pid 0 or a pid
// already watched); it emits "qz:external-player-exited" once the player has gone.
void watch_for_exit(ExternalPlayerState& state, const std::string& kind, std::uint32_t pid);

// "snap", "flatpak" or none, from the environment and the file system, computed on each call.
std::optional<std::string> sandbox_runtime_kind();
core::CmdResult sandbox_runtime();

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
core::CmdResult sandbox_runtime(const core::Args& args);
boost::asio::awaitable<core::CmdResult> launch_external_player(const core::Args& args, ExternalPlayerState& state);
}  // namespace command
}  // namespace external_player
