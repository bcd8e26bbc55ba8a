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

namespace hevc_extension {
boost::asio::awaitable<core::CmdResult> is_store_build();
boost::asio::awaitable<core::CmdResult> install_appx_package(std::string path);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> is_store_build(const core::Args& args);
boost::asio::awaitable<core::CmdResult> install_appx_package(const core::Args& args);
}  // namespace command
}  // namespace hevc_extension
