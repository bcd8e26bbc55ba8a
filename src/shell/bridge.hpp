#pragma once
// Reading one message of the page bridge: {"key", "cmd", "args"} as JSON text.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace shell {

struct BridgeMessage {
    std::string name;
    boost::json::object args;
};

// Refuses malformed messages and any message whose key is not the window's own.
core::Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view window_key);

}  // namespace shell
