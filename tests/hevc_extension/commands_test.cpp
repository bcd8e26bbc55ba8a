/*
 * Checks the Linux answers of the two HEVC extension commands: the store question succeeds with
 * false, and an install fails with one fixed error whatever the path. run() blocks the test until
 * the command has finished.
 */
#include "hevc_extension/commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>

#include "core/runtime.hpp"

namespace {
core::CmdResult run(boost::asio::awaitable<core::CmdResult> task) {
    auto done = std::make_shared<std::promise<core::CmdResult>>();
    auto result = done->get_future();
    // The lambda captures nothing. Its arguments live in the coroutine frame, whereas captures
    // would die with the temporary lambda while the detached coroutine still needs them.
    boost::asio::co_spawn(
        core::Runtime::get().executor(),
        [](boost::asio::awaitable<core::CmdResult> t, std::shared_ptr<std::promise<core::CmdResult>> d)
            -> boost::asio::awaitable<void> { d->set_value(co_await std::move(t)); }(std::move(task), done),
        boost::asio::detached);
    return result.get();
}
}  // namespace

TEST(HevcExtension, LinuxIsNeverAStoreBuildAndCannotInstall) {
    auto store = run(hevc_extension::is_store_build());
    ASSERT_TRUE(store);
    EXPECT_EQ(*store, boost::json::value(false));
    for (std::string path : {"", "/tmp/Microsoft.HEVCVideoExtension.appxbundle", "C:\\WindowsApps\\x.appx"}) {
        auto r = run(hevc_extension::install_appx_package(path));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "OTHER:HEVC extension install is Windows-only");
    }
}
