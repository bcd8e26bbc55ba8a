#pragma once
// Semantic versions (semver 2.0) and their precedence.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers
    std::string build;             // metadata, ignored by precedence
};

// "1.9.0", "1.9.0-beta.2+abc"; a leading "v" is accepted. Nothing when it is not a version.
std::optional<Version> parse_version(std::string_view text);

// Precedence: core numbers, then a release above its pre-releases, then identifier by identifier
// (numbers numerically and below words, words by byte order, more identifiers above fewer).
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace updater
