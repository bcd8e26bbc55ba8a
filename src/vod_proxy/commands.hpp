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

namespace vod_proxy {
struct VodProxyState;
std::shared_ptr<VodProxyState> make_state();
boost::asio::awaitable<core::CmdResult> register_vod_proxy(VodProxyState& state, std::string url, std::optional<std::string> user_agent);
core::CmdResult unregister_vod_proxy(VodProxyState& state, const std::string& session_id);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> register_vod_proxy(const core::Args& args, VodProxyState& state);
core::CmdResult unregister_vod_proxy(const core::Args& args, VodProxyState& state);
}  // namespace command
}  // namespace vod_proxy
