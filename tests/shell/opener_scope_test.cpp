/*
 * Checks the two decisions behind opening something outside the app: which kind of address a URL
 * is, and whether a path is one of the permitted directories. The URL cases are plain text, while
 * the path cases need real directories and links on disk, because links are resolved before
 * comparing.
 */
#include "shell/plugins/opener_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace scope = shell::plugins::opener_scope;

TEST(OpenerScope, Addresses) {
    struct Case {
        const char* url;
        scope::Url want;
    } cases[] = {
        {"https://plim.tv/help", scope::Url::web},
        {"HTTP://example.com", scope::Url::web},
        {"http://user:pw@example.com:8080/x?y#z", scope::Url::web},
        {"ms-windows-store://pdp/?ProductId=9N4WGH0Z6VHQ", scope::Url::store_link},
        {"file:///etc/passwd", scope::Url::refused},
        {"ftp://example.com/", scope::Url::refused},
        {"javascript:alert(1)", scope::Url::refused},
        {"https://", scope::Url::refused},
        {"https:///path", scope::Url::refused},
        {"http://user@/x", scope::Url::refused},
        {"mailto:a@b.c", scope::Url::refused},
        {"/home/user", scope::Url::refused},
    };
    for (const auto& c : cases) EXPECT_EQ(scope::classify_url(c.url), c.want) << c.url;
}

TEST(OpenerScope, OnlyTheTwoDirectoriesThemselvesAfterResolvingLinks) {
    fs::path root = fs::temp_directory_path() / ("plim-opener-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data/logs");
    fs::create_directories(root / "elsewhere");
    // Lies under data by its name but leads outside it, so comparing the text of the path would
    // not be enough.
    fs::create_directory_symlink(root / "elsewhere", root / "data/escape");
    fs::create_directory_symlink(root / "data", root / "alias");
    std::vector<fs::path> dirs = {root / "data/logs", root / "data"};

    struct Case {
        fs::path path;
        bool ok;
    } cases[] = {
        {root / "data", true},
        {root / "data/", true},
        {root / "data/logs", true},
        {root / "data/logs/../logs", true},
        {root / "alias", true},  // a link to the data directory is the data directory
        {root / "data/escape", false},
        {root / "data/logs/..", true},
        {root / "data/logs/../..", false},
        {root / "data/webview", false},  // inside, but not one of the two
        {root / "elsewhere", false},
        {"data", false},  // relative
        {"", false},
        {"/", false},
    };
    // The resolved path must equal an entry: "data/logs/.." becomes data and passes, one more ".."
    // gives the root and fails.
    for (const auto& c : cases) EXPECT_EQ(scope::path_allowed(c.path, dirs), c.ok) << c.path;
    fs::remove_all(root);
}

}  // namespace
