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

TEST(ChunkBuilder, ReusesASlabOnlyOnceNoChunkOfItIsLeft) {
    core::ChunkBuilder b(4);
    b.append("held", 4);
    const core::Chunk held = b.take();
    b.append("gone", 4);  // a second slab
    const char* second_slab = b.take().data();
    b.append("next", 4);  // a third: the first is held, the second was just left
    const core::Chunk third = b.take();
    EXPECT_NE(third.data(), held.data());
    b.append("more", 4);  // the second slab again, nothing of it being left
    const core::Chunk fourth = b.take();
    EXPECT_EQ(fourth.data(), second_slab);
    EXPECT_EQ(held.view(), "held");
    EXPECT_EQ(third.view(), "next");
    EXPECT_EQ(fourth.view(), "more");
}

}  // namespace
