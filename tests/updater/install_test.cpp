/*
 * Checks that an AppImage is replaced whole or left as it was, and that the kind of installation
 * is worked out from the environment. The replacement tests work on real files in a temporary
 * folder and count its entries afterwards, which catches leftovers that a look at the target alone
 * would miss. The detection test changes the APPIMAGE variable of the whole process and unsets it
 * before its last check.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/minisign_tool.hpp"

using namespace test_minisign;

TEST(AppImageInstall, ReplacesInPlaceKeepingPermissions) {
    TempDir tmp;
    auto target = tmp.path / "Plim_TV.AppImage";
    auto package = tmp.path / "download" / "pkg";
    fs::create_directories(package.parent_path());
    // A file made by put has no execute bits, so a final mode of 0750 has to be carried over from
    // the old image.
    put(target, "old image");
    ::chmod(target.c_str(), 0750);
    put(package, std::string(200'000, 'n'));
    auto st = updater::replace_appimage(target, package);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(slurp(target), std::string(200'000, 'n'));
    struct stat s {};
    ASSERT_EQ(::stat(target.c_str(), &s), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(s.st_mode & 07777, 0750u);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path)) ++entries;
    EXPECT_EQ(entries, 2);  // the image and the download folder, no leftover
}

TEST(AppImageInstall, FailuresLeaveTheOldImage) {
    TempDir tmp;
    auto target = tmp.path / "Plim_TV.AppImage";
    put(target, "old image");
    auto st = updater::replace_appimage(target, tmp.path / "missing");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("cannot replace ")) << st.error();
    EXPECT_EQ(slurp(target), "old image");
    // The package argument is a file that exists here, so the missing target is the only cause of
    // failure.
    st = updater::replace_appimage(tmp.path / "gone.AppImage", target);
    EXPECT_FALSE(st);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path)) ++entries;
    // One entry means that no temporary file remains and that gone.AppImage was not created.
    EXPECT_EQ(entries, 1);
}

TEST(Installation, DetectedFromTheEnvironment) {
    TempDir tmp;
    auto image = tmp.path / "x.AppImage";
    // The file has to exist: the same kind of absolute path to a missing file is not accepted
    // further down.
    put(image, "x");
    ::setenv("APPIMAGE", image.c_str(), 1);
    auto inst = updater::detect_installation();
    EXPECT_EQ(inst.kind, updater::PackageKind::appimage);
    EXPECT_EQ(inst.appimage, image);
    ::setenv("APPIMAGE", "relative.AppImage", 1);
    EXPECT_NE(updater::detect_installation().kind, updater::PackageKind::appimage);
    ::setenv("APPIMAGE", (tmp.path / "missing").c_str(), 1);
    EXPECT_NE(updater::detect_installation().kind, updater::PackageKind::appimage);
    ::unsetenv("APPIMAGE");
    // This test program lives in the build tree, not under /usr.
    EXPECT_EQ(updater::detect_installation().kind, updater::PackageKind::none);
}
