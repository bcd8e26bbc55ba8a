// Cutting a staged list into parts that are each a JSON array of whole elements.
#include "warmup/array_marks.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;

struct Case {
    const char* name;
    std::string text;
};

// The texts put commas and brackets where a naive cut would go wrong: inside strings, after
// escaped quotes and in nested lists. The last one has no element, so every part of it must be an
// empty array.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"plain objects", R"([{"a":1},{"b":2},{"c":3},{"d":4},{"e":5},{"f":6},{"g":7}])"},
        {"separators inside strings", R"([{"s":"x,],}\",\\"},{"t":"[{,"},"a,b",{"u":"\"],["}])"},
        {"nested lists and objects", R"([{"g":[1,2,{"h":[3,4]}]},[5,6,[7,8]],{"i":{"j":{"k":9}}},10])"},
        {"white space, a byte-order mark, pretty printing", "\xEF\xBB\xBF \n[\n  {\"a\": 1},\n  {\"b\": [1, 2]} ,\n  3\n]\n"},
        {"one element", R"([{"only":"one"}])"},
        {"no element", "[ ]"},
    };
    return all;
}

// A piece of 0 feeds the text in one call; otherwise it is cut every `piece` bytes. With 1, each
// token and escape is split between calls, so the scanner has to carry its state from one feed to
// the next.
std::vector<std::uint64_t> marks_of(const std::string& text, std::size_t piece, std::uint64_t spacing, bool* array) {
    warmup::ArrayMarks m(spacing);
    if (piece == 0) m.feed(text);
    else
        for (std::size_t i = 0; i < text.size(); i += piece) m.feed(std::string_view(text).substr(i, piece));
    *array = m.is_array();
    return m.marks();
}

// A part is a byte range of the original text plus flags for the brackets it lacks. Cutting
// [{"a":1},{"b":2}] in two gives the first part a closing bracket and the second an opening one.
std::string part_text(const std::string& text, bool array, const std::vector<std::uint64_t>& marks, unsigned i, unsigned n) {
    auto p = warmup::array_part(array, marks, text.size(), i, n);
    return (p.open ? "[" : "") + text.substr(p.begin, p.end - p.begin) + (p.close ? "]" : "");
}

// The JSON parser accepts no byte-order mark, and the part that starts at the beginning of the
// text may still carry it.
std::string without_bom(const std::string& s) { return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s; }

TEST(ArrayMarks, PartsAreArraysWhoseElementsTogetherAreTheWholeList) {
    for (const auto& c : cases()) {
        json::array whole = json::parse(without_bom(c.text)).as_array();
        for (std::size_t piece : {0, 1, 7, 4096}) {
            // Spacing 1 allows the densest marks, while 1 << 20 is longer than each text, so there
            // are too few places to cut and the surplus parts must still parse as empty arrays.
            for (std::uint64_t spacing : {1, 8, 1 << 20}) {
                bool array = false;
                auto marks = marks_of(c.text, piece, spacing, &array);
                EXPECT_TRUE(array) << c.name;
                for (unsigned n = 1; n <= 5; ++n) {
                    json::array joined;
                    for (unsigned i = 0; i < n; ++i) {
                        auto text = without_bom(part_text(c.text, array, marks, i, n));
                        boost::system::error_code ec;
                        auto v = json::parse(text, ec);
                        ASSERT_FALSE(ec) << c.name << " piece " << piece << " part " << i << "/" << n << ": " << text;
                        ASSERT_TRUE(v.is_array()) << text;
                        for (auto& e : v.as_array()) joined.push_back(e);
                    }
                    // Comparing the joined elements in order catches lost, doubled and reordered
                    // ones alike.
                    EXPECT_EQ(joined, whole) << c.name << " piece " << piece << " spacing " << spacing << " parts " << n;
                }
            }
        }
    }
}

TEST(ArrayMarks, MarksAtMostOnePerSpacingAndCutsNearEqualShares) {
    std::string text = "[";
    // The elements take 7 to 9 bytes each, which makes 9891 bytes in all with commas and brackets,
    // enough for several marks 1000 bytes apart.
    for (int i = 0; i < 1000; ++i) text += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + "}";
    text += "]";
    bool array = false;
    auto marks = marks_of(text, 4096, 1000, &array);
    ASSERT_GE(marks.size(), 5u);
    for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_GE(marks[i] - marks[i - 1], 1000u);
    for (unsigned i = 0; i < 4; ++i) {
        auto p = warmup::array_part(array, marks, text.size(), i, 4);
        // An equal share is about 2473 bytes. Cuts can fall only on marks, so the tolerance is one
        // spacing of 1000 plus some room for element lengths.
        EXPECT_NEAR(static_cast<double>(p.end - p.begin), text.size() / 4.0, 1100) << i;
    }
}

TEST(ArrayMarks, AReplyThatIsNotAnArrayIsOneWholePartAndEmptyOnes) {
    std::string text = R"({"movies":[{"a":1},{"b":2}]})";
    // Starts as true so that the false checked below must come from the scanner.
    bool array = true;
    auto marks = marks_of(text, 3, 1, &array);
    EXPECT_FALSE(array);
    EXPECT_TRUE(marks.empty());
    // An object can't be cut into arrays, so part 0 is the text unchanged, with no brackets added.
    EXPECT_EQ(part_text(text, array, marks, 0, 3), text);
    EXPECT_EQ(part_text(text, array, marks, 1, 3), "[]");
    EXPECT_EQ(part_text(text, array, marks, 2, 3), "[]");
    // More parts than places to cut: the rest are empty.
    std::string two = R"([{"a":1},{"b":2}])";
    marks = marks_of(two, 0, 1, &array);
    EXPECT_EQ(part_text(two, array, marks, 0, 4), R"([{"a":1}])");
    EXPECT_EQ(part_text(two, array, marks, 1, 4), R"([{"b":2}])");
    EXPECT_EQ(part_text(two, array, marks, 2, 4), "[]");
    // An index beyond the number of parts gives an empty array too, not an error.
    EXPECT_EQ(part_text(two, array, marks, 5, 4), "[]");
}

}  // namespace
