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

namespace safe_fetch {
boost::asio::awaitable<core::CmdResult> probe_manifest(std::string url, std::optional<std::string> user_agent,
                                        std::optional<std::string> referer, std::uint64_t timeout_ms,
                                        std::uint64_t max_bytes);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> probe_manifest(const core::Args& args);
}  // namespace command
}  // namespace safe_fetch
