/*
 * Unpacks the dispatcher's arguments and passes them to the module's functions of the same names;
 * an argument that cannot be read ends the command before any session is touched.
 */
#include "vod_proxy/commands.hpp"

namespace vod_proxy::command {

boost::asio::awaitable<core::CmdResult> register_vod_proxy(const core::Args& a, VodProxyState& state) {
    auto url = a.text("url");
    auto user_agent = a.opt_text("userAgent");
    if (auto e = core::first_error(url, user_agent)) co_return core::fail(std::move(*e));
    // The * unwraps only the result; user_agent goes on as an optional.
    co_return co_await vod_proxy::register_vod_proxy(state, std::move(*url), std::move(*user_agent));
}

core::CmdResult unregister_vod_proxy(const core::Args& a, VodProxyState& state) {
    auto session_id = a.text("sessionId");
    if (!session_id) return core::fail(session_id.error());
    return vod_proxy::unregister_vod_proxy(state, *session_id);
}

}  // namespace vod_proxy::command
