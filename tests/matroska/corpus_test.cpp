// Replays the committed fuzz corpus through the fuzz bodies with the regular compiler, so every
// build checks the inputs that once found a fault or widened coverage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "matroska/fuzz/fuzz_bodies.hpp"

namespace fs = std::filesystem;

namespace {

std::size_t replay(const char* sub, void (*body)(const std::uint8_t*, std::size_t)) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(PLIM_MATROSKA_CORPUS) / sub)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().filename().string());
        body(data.data(), data.size());
        ++n;
    }
    return n;
}

TEST(MatroskaCorpus, HeadParser) { EXPECT_GT(replay("head", matroska_fuzz::head_one), 0u); }

TEST(MatroskaCorpus, ClusterScanner) { EXPECT_GT(replay("scanner", matroska_fuzz::scanner_one), 0u); }

}  // namespace
