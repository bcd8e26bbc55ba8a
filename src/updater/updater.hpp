#pragma once
// The update check and install behind updater_check and updater_install.
//
// Check: the feed address (placeholders filled) must be https; its answer is read with a size cap
// and time limits; an offered version above the running one is kept in PendingUpdateState.
// Install: the package is streamed into a private (0700) folder with a size cap and a stall limit,
// reporting "qz:updater-progress"; its minisign signature must verify against the built-in key, and
// the version its signed trusted comment names ("version:<v>") must be the offered one, so an older
// signed package cannot be passed off as a newer one. Only then is it installed the way the
// running installation was, within a time limit: an AppImage in place; a Debian package by the
// privileged step (install.hpp), which is handed the bytes and verifies them again itself.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "updater/commands.hpp"
#include "updater/feed.hpp"
#include "updater/install.hpp"

namespace core::http {
class Client;
}

namespace updater {

// Guarded by `mu`, which is held only to copy, replace or empty the slot.
struct PendingUpdateState {
    std::mutex mu;
    std::optional<Update> pending;
};

struct Config {
    std::string feed_url;    // may hold {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}
    std::string public_key;  // Base64 of the minisign public key file
    std::string current_version;
    Installation installation;
    Platform platform;
    std::optional<std::filesystem::path> download_root;  // parent of the private download folders
    core::http::Client* client = nullptr;                 // the process-wide client when null

    std::uint64_t max_feed = 1 << 20;
    std::uint64_t max_package = 512ull << 20;
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    std::chrono::milliseconds feed_limit{std::chrono::minutes(2)};
    std::chrono::milliseconds download_limit{std::chrono::minutes(30)};
    DebInstaller deb;
};

// The running program's configuration. Test builds: PLIM_TV_TEST_UPDATER_KEY replaces the key;
// PLIM_TV_TEST_PKEXEC and PLIM_TV_TEST_UPDATE_HELPER (both set) make it a Debian installation whose
// pkexec and privileged step are those programs.
Config default_config();

boost::asio::awaitable<core::CmdResult> check(PendingUpdateState& state, const Config& config);
boost::asio::awaitable<core::CmdResult> install(PendingUpdateState& state, const Config& config);

}  // namespace updater
