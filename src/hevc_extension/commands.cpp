// The platform-store codec helper. A Linux build is never a platform-store install and cannot
// install the store's HEVC extension, so both commands give their fixed Linux answers.
#include "hevc_extension/commands.hpp"

#include <exception>

#include "core/runtime.hpp"

namespace hevc_extension {

boost::asio::awaitable<core::CmdResult> is_store_build() { co_return boost::json::value(false); }

boost::asio::awaitable<core::CmdResult> install_appx_package(std::string) {
    try {
        co_return co_await core::run_blocking([]() -> core::CmdResult {
            return core::fail(core::cmd_error(core::code::other, "HEVC extension install is Windows-only"));
        });
    } catch (const std::exception& e) {
        co_return core::fail(core::cmd_error(core::code::other, std::string("join: ") + e.what()));
    }
}

}  // namespace hevc_extension

namespace hevc_extension::command {

boost::asio::awaitable<core::CmdResult> is_store_build(const core::Args&) { return hevc_extension::is_store_build(); }

boost::asio::awaitable<core::CmdResult> install_appx_package(const core::Args& a) {
    auto path = a.text("path");
    if (!path) co_return core::fail(path.error());
    co_return co_await hevc_extension::install_appx_package(std::move(*path));
}

}  // namespace hevc_extension::command
