#pragma once
// The update feed: its address, its document and the package it offers this installation.
//
// Document: {"version" (or "name"), "notes"?, "pub_date"?, and either "platforms":
// {"<target>-<arch>[-<bundle>]": {"url", "signature"}} or "url" and "signature" directly}.
// "signature" is the Base64 of the package's minisign signature file. Status 204: no update.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "updater/version.hpp"

namespace updater {

struct Platform {
    std::string target = "linux";
    std::string arch;         // "x86_64", "aarch64", "armv7", "i686"
    std::string bundle_type;  // "appimage", "deb"
};
// The running program's platform; the bundle type is the installation's package kind.
Platform running_platform(std::string bundle_type);

// An offered version and its package.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    boost::json::value pub_date;  // the feed's "pub_date" as given; null when absent
    std::string url;
    std::string signature;
    boost::json::value raw;  // the whole feed document
};

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} (also percent-encoded).
std::string expand_feed_url(std::string_view url, std::string_view current_version, const Platform& platform);

// The update the answer offers, nothing for 204 or a version not above `current`; the error text
// for any other unsuccessful status or an unusable document.
core::Result<std::optional<Update>> read_feed(long status, std::string_view body, const Version& current,
                                              const Platform& platform);

}  // namespace updater
