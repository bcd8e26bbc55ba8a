/*
 * Calls core::write_file_atomic in a scratch directory made afresh for each test, with something
 * already standing at the temporary name beside the target. The tests then look at the target, its
 * mode, the temporary name and the error text.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plim-atomic-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same pid may have left.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Whatever stands at the temporary name is replaced: neither a symbolic nor a hard link planted
// there is written through.
TEST_F(AtomicFile, APlantedLinkAtTheTemporaryNameIsNeverWrittenThrough) {
    const auto outside = dir / "outside";
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        { std::ofstream(outside) << "kept"; }
        const auto target = dir / "file.json";
        const auto tmp = dir / "file.json.tmp";
        // Both calls fail if the name exists, so the second pass also needs the first to have left
        // nothing there.
        ASSERT_EQ(hard ? ::link(outside.c_str(), tmp.c_str()) : ::symlink(outside.c_str(), tmp.c_str()), 0);
        ASSERT_TRUE(core::write_file_atomic(target, "new", 0600));
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(read(outside), "kept");
        // symlink_status does not follow links, so even a dangling link left behind would be seen.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(AtomicFile, AFailureNamesTheStepAndLeavesTheTargetAlone) {
    const auto target = dir / "file.json";
    { std::ofstream(target) << "old"; }
    fs::create_directory(dir / "file.json.tmp");  // the temporary name cannot be taken
    auto st = core::write_file_atomic(target, "new");
    ASSERT_FALSE(st);
    // rfind from position 0 tests for a prefix; the reason after the last colon is left open.
    EXPECT_EQ(st.error().rfind("cannot create " + (dir / "file.json.tmp").string() + ": ", 0), 0u) << st.error();
    EXPECT_EQ(read(target), "old");
}

}  // namespace
