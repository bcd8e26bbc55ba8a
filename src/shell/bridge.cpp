/*
 * Turns a page's JSON text into a command name and arguments, checking the window key before it
 * looks at either.
 */
#include "shell/bridge.hpp"

#include <boost/json/parse.hpp>

namespace shell {

namespace json = boost::json;

core::Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view window_key) {
    json::error_code ec;
    json::value msg = json::parse(text, ec);
    if (ec || !msg.is_object()) return core::fail("invoke: malformed request");
    const auto& o = msg.get_object();
    const auto* key = o.if_contains("key");
    // An empty window key refuses every message; otherwise an empty "key" would match it.
    if (!key || !key->is_string() || window_key.empty() || key->get_string() != window_key)
        return core::fail("invoke: request refused: missing or wrong page key");
    const auto* cmd = o.if_contains("cmd");
    if (!cmd || !cmd->is_string() || cmd->get_string().empty()) return core::fail("invoke: malformed request");
    BridgeMessage out;
    out.name = std::string(cmd->get_string());
    // Absent or null arguments leave an empty object, while an array or a number is refused.
    if (const auto* args = o.if_contains("args"); args && !args->is_null()) {
        if (!args->is_object()) return core::fail("invoke: arguments of " + out.name + " must be an object");
        out.args = args->get_object();
    }
    return out;
}

}  // namespace shell
