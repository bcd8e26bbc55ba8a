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

namespace vault {
struct StartSpec {
    std::string id;
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::uint64_t> free_bytes;
};
// Reads the record of vault_start; the error is the reason (the dispatcher names the key).
core::Result<StartSpec> read_start_spec(const boost::json::value& value);
boost::asio::awaitable<core::CmdResult> vault_start(StartSpec spec);
core::CmdResult vault_cancel(const std::string& id);
boost::asio::awaitable<core::CmdResult> vault_remove(std::string id);
core::CmdResult vault_list();
boost::asio::awaitable<core::CmdResult> vault_play(std::string id, std::string extension);
core::CmdResult vault_hold(std::uint64_t seconds);

// One row of vault_list.
struct VaultEntry {
    std::string id;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    bool complete = false;
    bool active = false;
};
core::Result<std::vector<VaultEntry>> list_entries();
boost::json::value to_json(const VaultEntry& entry);

// The commands as the dispatcher calls them: each reads its arguments (the first that fails is the
// answer) and calls the function above.
namespace command {
boost::asio::awaitable<core::CmdResult> vault_start(const core::Args& args);
core::CmdResult vault_cancel(const core::Args& args);
boost::asio::awaitable<core::CmdResult> vault_remove(const core::Args& args);
core::CmdResult vault_list(const core::Args& args);
boost::asio::awaitable<core::CmdResult> vault_play(const core::Args& args);
core::CmdResult vault_hold(const core::Args& args);
}  // namespace command
}  // namespace vault
