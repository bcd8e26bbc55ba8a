/*
 * Checks the start-up steps: the order in which plugins and states are registered, the dated name
 * of the log, and what a panic leaves behind. The panic tests end a child process and then read
 * the log file it wrote, so the fixture's folder is the link between the two.
 */
#include "lib/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <thread>

#include "core/log.hpp"
#include "core/panic.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Startup, RegistersPluginsAndStateInOrder) {
    auto& app = shell::Application::get();
    lib::register_all(app);
    std::vector<std::string> expected = {
        "plugin:qz-endpoints", "plugin:notification", "plugin:clipboard-manager", "plugin:store", "plugin:http",
        "plugin:fs", "plugin:dialog", "plugin:opener", "state:warmup::WarmupState", "plugin:log",
        "plugin:qz-sandbox-bootstrap", "plugin:window-state", "plugin:updater", "plugin:process",
        "state:audio_proxy::AudioProxyState", "state:discord::RpcState",
        "state:external_player::ExternalPlayerState", "state:updater::PendingUpdateState",
        "state:sniffer::SnifferState", "state:vod_audio_proxy::VodAudioProxyState",
        "state:vod_proxy::VodProxyState",
    };
    const auto& got = app.registrations();
    // The shell's own plugins come first; the start-up table follows them in order.
    auto first = std::find(got.begin(), got.end(), "plugin:qz-endpoints");
    ASSERT_NE(first, got.end());
    // Compared up to the end of the list, so nothing may be registered after the table's last
    // entry either.
    EXPECT_EQ(std::vector<std::string>(first, got.end()), expected);
}

TEST(Startup, DatedLogNameUsesTheLocalDate) {
    using namespace std::chrono;
    // The date is a local one: one minute before midnight in UTC is already 15 December further
    // east. tzset makes the C library read the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    auto t = sys_days{year{2026} / 12 / 14} + hours{23} + minutes{59};
    EXPECT_EQ(lib::dated_log_name(t), "app-2026-12-14");
}

// The failure handler logs "[panic] <message> at <file>:<line>" and then hands the failure to the
// handler installed before it, whose report still appears on standard error.
class PanicHookDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is fixed before the death test forks, so in the default style the child logs
        // into the folder that the parent reads, although their process ids differ.
        dir = fs::temp_directory_path() / ("plim-panic-" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A missing log reads as an empty string, so the matchers below fail instead of throwing.
    std::string logged() {
        std::ifstream in(dir / "app-test.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

TEST_F(PanicHookDeathTest, LogsThePanicThenHandsItOn) {
    EXPECT_EXIT(
        {
            core::log::init({dir, "Plim TV", "app-test", 50'000'000, false});
            lib::install_panic_hook();
            core::panic("Failed to setup app: tray menu");
        },
        ::testing::ExitedWithCode(101), "Failed to setup app: tray menu");
    // The place must be this source file, where core::panic was called, and not the file that
    // implements it.
    EXPECT_THAT(logged(), ::testing::ContainsRegex(
                              R"(\[ERROR\] \[panic\] Failed to setup app: tray menu at .*startup_test\.cpp:[0-9]+)"));
}

TEST_F(PanicHookDeathTest, AFailureWithoutTextIsNamedSo) {
    // An exception that leaves a thread ends in std::terminate, so the terminate handler is needed
    // to bring it to the panic hook. An int has no what(), hence the fixed text.
    EXPECT_EXIT(
        {
            core::log::init({dir, "Plim TV", "app-test", 50'000'000, false});
            core::install_terminate_handler();
            lib::install_panic_hook();
            std::thread([] { throw 42; }).join();
        },
        ::testing::ExitedWithCode(101), "non-string panic payload");
    // The match stops before the place, because a thrown int carries no source position.
    EXPECT_THAT(logged(), ::testing::HasSubstr("[panic] non-string panic payload at "));
}

}  // namespace
