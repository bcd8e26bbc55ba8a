#include "core/chunk.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Chunk, MadeFromBytesOrTextAndEmptyOnceMovedFrom) {
    const std::string text = "hello";
    auto a = core::Chunk::copy_of(text.data(), text.size());
    core::Chunk b(std::string("world"));
    EXPECT_EQ(a.view(), "hello");
    EXPECT_EQ(b.view(), "world");
    core::Chunk c = a;  // shares, does not copy
    EXPECT_EQ(c.data(), a.data());
    core::Chunk d = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.view(), "");
    EXPECT_EQ(d.view(), "hello");
    EXPECT_TRUE(core::Chunk::copy_of(nullptr, 0).empty());
    EXPECT_TRUE(core::Chunk(std::string()).empty());
}

TEST(ChunkBuilder, EachTakeHoldsTheBytesSinceTheLastAndTakenBytesNeverChange) {
    core::ChunkBuilder b(8);
    EXPECT_TRUE(b.take().empty());
    b.append("12", 2);
    b.append("3456", 4);
    const core::Chunk first = b.take();
    EXPECT_EQ(first.view(), "123456");
    EXPECT_EQ(b.pending(), 0u);
    b.append("789AB", 5);  // no room left in the slab: a new one
    const core::Chunk second = b.take();
    b.append("xy", 2);
    b.append("zzzz", 4);  // does not fit after "xy": both move to a new slab
    const core::Chunk third = b.take();
    b.append(std::string(20, 'L').data(), 20);  // larger than a slab
    const core::Chunk fourth = b.take();
    EXPECT_EQ(first.view(), "123456");
    EXPECT_EQ(second.view(), "789AB");
    EXPECT_EQ(third.view(), "xyzzzz");
    EXPECT_EQ(fourth.view(), std::string(20, 'L'));
    EXPECT_TRUE(b.take().empty());
}

}  // namespace
