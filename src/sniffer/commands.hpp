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

namespace sniffer {
struct SnifferState;
std::shared_ptr<SnifferState> make_state();
boost::asio::awaitable<core::CmdResult> sniff_page(SnifferState& state, std::string url, std::uint64_t timeout_ms);
boost::asio::awaitable<core::CmdResult> cancel_sniff(SnifferState& state);
core::CmdResult sniff_report(SnifferState& state, const std::string& candidates_json,
                             const std::optional<std::string>& favicon, std::uint64_t generation);
core::CmdResult sniff_report_drm(SnifferState& state, std::uint64_t generation);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> sniff_page(const core::Args& args, SnifferState& state);
boost::asio::awaitable<core::CmdResult> cancel_sniff(const core::Args& args, SnifferState& state);
core::CmdResult sniff_report(const core::Args& args, SnifferState& state);
core::CmdResult sniff_report_drm(const core::Args& args, SnifferState& state);
}  // namespace command
}  // namespace sniffer
