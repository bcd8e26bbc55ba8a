#pragma once
// Where a staged list can be cut into parts that are each a JSON array of whole elements, so that
// several page workers can parse one list side by side.
//
// ArrayMarks watches the bytes of a reply as they are written: when its top level is an array, it
// keeps the offsets of commas that separate top-level elements, at most one per `spacing` bytes
// (the first past each step). It tracks strings and nesting only; a reply that is not valid JSON
// may give wrong cuts, and then the parts fail to parse as the whole would have. One writer.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace warmup {

class ArrayMarks {
public:
    explicit ArrayMarks(std::uint64_t spacing) : spacing_(spacing) {}
    void feed(std::string_view bytes);
    // Whether the reply's top level is an array (known once its first non-blank byte was fed).
    bool is_array() const { return phase_ != Phase::before && phase_ != Phase::other; }
    const std::vector<std::uint64_t>& marks() const { return marks_; }

private:
    enum class Phase { before, inside, after, other };
    std::uint64_t spacing_;
    std::uint64_t offset_ = 0;
    std::uint64_t next_ = 0;  // the next mark is the first separator at or past this offset
    Phase phase_ = Phase::before;
    std::uint32_t depth_ = 0;
    bool in_string_ = false;
    bool escape_ = false;
    std::vector<std::uint64_t> marks_;
};

// Part `index` of `count` of a staged reply of `size` bytes: the bytes [begin, end) of the file,
// with "[" before them unless they start the file and "]" after them unless they end it. Parts
// are cut at marks near equal shares of the bytes; a part past the marks available (or any part
// but the first of a reply that is not an array) is empty and reads "[]".
struct ArrayPart {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool open = false;
    bool close = false;
};
ArrayPart array_part(bool is_array, const std::vector<std::uint64_t>& marks, std::uint64_t size, unsigned index,
                     unsigned count);

}  // namespace warmup
