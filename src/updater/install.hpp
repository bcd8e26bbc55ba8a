#pragma once
// Installing a verified package the way the running installation was installed: an AppImage is
// replaced in place; a Debian package goes to the installation's own privileged step
// (plim-tv-install-update, run through pkexec by absolute path, with a time limit), which takes the
// package on its standard input, verifies its own copy again and has dpkg install that copy.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace updater {

enum class PackageKind { none, appimage, deb };

struct Installation {
    PackageKind kind = PackageKind::none;
    std::filesystem::path appimage;  // the running AppImage file (kind appimage)
    std::filesystem::path helper;    // the privileged step beside the executable (kind deb)
};

// $APPIMAGE (an absolute path to a file) for an AppImage; an executable under /usr (not
// /usr/local) for a Debian package; anything else cannot update itself.
Installation detect_installation();
// "appimage", "deb" or "".
std::string bundle_type(PackageKind kind);

// Writes the package next to `target` and renames it over it, keeping the target's permissions.
core::Status replace_appimage(const std::filesystem::path& target, const std::filesystem::path& package);

struct DebInstaller {
    std::string pkexec = "/usr/bin/pkexec";
    std::chrono::milliseconds limit{std::chrono::minutes(10)};  // includes the password prompt
};
// Runs "<pkexec> <helper> <signature>" with the package's bytes on its standard input and waits for
// it, at most `limit`. `signature` is the feed's Base64 signature file.
boost::asio::awaitable<core::Status> install_deb(const std::filesystem::path& package, const std::string& signature,
                                                 const std::filesystem::path& helper, const DebInstaller& installer);

}  // namespace updater
