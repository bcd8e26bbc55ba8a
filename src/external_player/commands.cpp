/*
 * Adapts the dispatcher's arguments to the module's own functions; a launch request that cannot be
 * read is answered with its error before any player starts.
 */
#include "external_player/commands.hpp"

namespace external_player::command {

core::CmdResult sandbox_runtime(const core::Args&) { return external_player::sandbox_runtime(); }

boost::asio::awaitable<core::CmdResult> launch_external_player(const core::Args& a, ExternalPlayerState& state) {
    auto request = read_launch_request(a);
    if (!request) co_return core::fail(request.error());
    co_return co_await external_player::launch_external_player(state, std::move(*request));
}

}  // namespace external_player::command
