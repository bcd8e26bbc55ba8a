/*
 * Checks the EBML number readers against fixed byte strings, from single numbers up to a whole
 * element header. The size and ID tests walk tables of VintCase rows and compare status first,
 * since the other results are only checked when the status is ok. The header test then joins both
 * readings: an ID followed by a size.
 */
#include "matroska/ebml.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace matroska;

namespace {

// One input with its expected reading. For a status other than ok, value, length and unknown are
// fillers that the loops never compare.
struct VintCase {
    std::vector<std::uint8_t> bytes;
    VintStatus status;
    std::uint64_t value;
    unsigned length;
    bool unknown;
};

// The leading zero bits of the first byte give the length, and the marker bit after them is not
// part of the value: 0x40 0x02 is two bytes long and reads as 2. When all value bits are ones the
// size is unknown, so 0x7F 0xFF is unknown while 0x7F 0xFE is the plain size 0x3FFE.
TEST(Ebml, SizesOfEveryLength) {
    const std::vector<VintCase> cases = {
        {{0x81}, VintStatus::ok, 1, 1, false},
        {{0xFE}, VintStatus::ok, 126, 1, false},
        {{0xFF}, VintStatus::ok, 127, 1, true},
        {{0x40, 0x02}, VintStatus::ok, 2, 2, false},
        {{0x7F, 0xFF}, VintStatus::ok, 0x3FFF, 2, true},
        {{0x7F, 0xFE}, VintStatus::ok, 0x3FFE, 2, false},
        {{0x20, 0x00, 0x05}, VintStatus::ok, 5, 3, false},
        {{0x1F, 0xFF, 0xFF, 0xFF}, VintStatus::ok, 0x0FFFFFFF, 4, true},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, VintStatus::ok, 256, 8, false},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, VintStatus::ok, 0x00FFFFFFFFFFFFFF, 8, true},
        // Trailing bytes are not part of the number.
        {{0x82, 0xFF, 0xFF}, VintStatus::ok, 2, 1, false},
        {{0x00, 0x81}, VintStatus::invalid, 0, 0, false},
        {{}, VintStatus::incomplete, 0, 0, false},
        {{0x40}, VintStatus::incomplete, 0, 0, false},
        {{0x01, 0, 0, 0, 0, 0, 0}, VintStatus::incomplete, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Vint v = read_vint_size(c.bytes);
        ASSERT_EQ(v.status, c.status);
        if (c.status != VintStatus::ok) continue;
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.length, c.length);
        EXPECT_EQ(v.unknown, c.unknown);
    }
}

// Unlike sizes, IDs keep the marker bit in the value, so 0xE7 reads as 0xE7 and not 0x67.
TEST(Ebml, IdsKeepTheirMarker) {
    const std::vector<VintCase> cases = {
        {{0x1A, 0x45, 0xDF, 0xA3}, VintStatus::ok, 0x1A45DFA3, 4, false},
        {{0xE7}, VintStatus::ok, 0xE7, 1, false},
        {{0xFF}, VintStatus::ok, 0xFF, 1, false},  // no unknown for IDs
        {{0x2A, 0xD7, 0xB1}, VintStatus::ok, 0x2AD7B1, 3, false},
        {{0x1F, 0x43, 0xB6}, VintStatus::incomplete, 0, 0, false},
        {{0x00, 0x00}, VintStatus::invalid, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Vint v = read_id(c.bytes);
        ASSERT_EQ(v.status, c.status);
        if (c.status != VintStatus::ok) continue;
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.length, c.length);
        EXPECT_FALSE(v.unknown);
    }
}

// Bytes are read big-endian and an empty payload is 0. With nine bytes the first is pushed out, so
// the leading 0xAA leaves no trace.
TEST(Ebml, UnsignedIntegersKeepTheLow64Bits) {
    const std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>> cases = {
        {{}, 0},
        {{0x0F, 0x42, 0x40}, 1'000'000},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ~std::uint64_t{0}},
        {{0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0102030405060708},
    };
    for (const auto& [bytes, value] : cases) EXPECT_EQ(read_uint(bytes), value) << testing::PrintToString(bytes);
}

TEST(Ebml, HeaderReadsIdThenSize) {
    const std::vector<std::uint8_t> b = {0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Header h = read_header(b);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.id, id::cluster);
    EXPECT_TRUE(h.unknown);
    EXPECT_EQ(h.length, 12u);
    // The header takes 4 ID bytes and 8 size bytes, so 11 bytes must ask for more data, whereas a
    // size byte of 0x00 can never become valid.
    EXPECT_EQ(read_header(std::span(b).first(11)).status, VintStatus::incomplete);
    const std::vector<std::uint8_t> zero_size = {0xA3, 0x00};
    EXPECT_EQ(read_header(zero_size).status, VintStatus::invalid);
}

}  // namespace
