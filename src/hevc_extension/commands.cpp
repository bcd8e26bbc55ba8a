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
