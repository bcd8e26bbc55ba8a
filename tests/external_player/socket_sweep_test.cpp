/*
 * Fills a scratch folder with files of chosen names and ages, runs sweep_player_sockets over it
 * and looks at what is left. Ages are set against a stored time that is also passed to the sweep,
 * so the one-hour limit can be tested to the nanosecond however long the test takes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "external_player/player_args.hpp"

namespace {

namespace fs = std::filesystem;

class SocketSweep : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plim-sweep-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(dir);
        fs::create_directories(dir);
        now = fs::file_time_type::clock::now();
    }
    void TearDown() override { fs::remove_all(dir); }

    void make(const std::string& name, std::chrono::nanoseconds age, bool directory = false) {
        auto p = dir / name;
        if (directory) fs::create_directory(p);
        else std::ofstream(p) << "x";
        // Comes last because writing the file sets its time to the present. A negative age gives a
        // date in the future.
        fs::last_write_time(p, now - age);
    }

    fs::path dir;
    fs::file_time_type now;
};

TEST_F(SocketSweep, RemovesOnlyStalePlayerSockets) {
    using namespace std::chrono;
    // Needs a file system that stores nanoseconds; a time cut to something coarser would make this
    // file older than an hour.
    make("qz-mpv-1.sock", seconds(3600));                 // exactly an hour: kept
    make("qz-mpv-2.sock", seconds(3600) + nanoseconds(1)); // a nanosecond more: removed
    make("qz-mpv-3.sock", seconds(3601));
    make("qz-mpv-4.socket", hours(5));
    make("qz-mpv-5.sock.bak", hours(5));
    make("qz-mpv-6.sock", hours(5), true);                // a directory of that name
    make("qz-mpv-7.sock", -hours(1));                     // in the future
    make("other.sock", hours(5));
    external_player::sweep_player_sockets(dir, now);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    // Comparing the full set catches a file wrongly removed as well as one wrongly kept.
    EXPECT_EQ(left, (std::set<std::string>{"qz-mpv-1.sock", "qz-mpv-4.socket", "qz-mpv-5.sock.bak",
                                           "qz-mpv-6.sock", "qz-mpv-7.sock", "other.sock"}));
}

TEST_F(SocketSweep, AMissingDirectoryIsSkipped) {
    EXPECT_NO_THROW(external_player::sweep_player_sockets(dir / "absent", now));
}

}  // namespace
