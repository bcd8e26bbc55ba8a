/*
 * Finds places where a JSON array can be cut while its bytes stream past, and turns them into byte
 * ranges for several readers. The scanner carries its phase, depth, string state and offset from
 * call to call, so a reply may be split between calls at any byte. The range function keeps no
 * state: parts fit together only when asked for with the same marks, size and count.
 */
#include "warmup/array_marks.hpp"

#include <algorithm>

namespace warmup {

void ArrayMarks::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const std::uint64_t at = offset_ + i;
        switch (phase_) {
            case Phase::before:
                // White space and a byte-order mark may come first.
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\xEF' || c == '\xBB' || c == '\xBF') break;
                if (c != '[') {
                    phase_ = Phase::other;
                    // offset_ stays at the chunk's start during the loop, so an early return adds
                    // the whole chunk too.
                    offset_ += bytes.size();
                    return;
                }
                phase_ = Phase::inside;
                depth_ = 1;
                next_ = at + spacing_;
                break;
            case Phase::inside:
                if (in_string_) {
                    if (escape_) escape_ = false;
                    else if (c == '\\') escape_ = true;
                    else if (c == '"') in_string_ = false;
                    break;
                }
                if (c == '"') in_string_ = true;
                else if (c == '[' || c == '{') ++depth_;
                else if (c == ']' || c == '}') {
                    if (--depth_ == 0) phase_ = Phase::after;
                } else if (c == ',' && depth_ == 1 && at >= next_) {
                    // With spacing 10 and the bracket at 0, a comma at 13 is marked and next_
                    // becomes 23.
                    marks_.push_back(at);
                    next_ = at + spacing_;
                }
                break;
            case Phase::after:
            case Phase::other:
                offset_ += bytes.size();
                return;
        }
    }
    offset_ += bytes.size();
}

ArrayPart array_part(bool is_array, const std::vector<std::uint64_t>& marks, std::uint64_t size, unsigned index,
                     unsigned count) {
    const ArrayPart empty{0, 0, true, true};
    if (count == 0 || index >= count) return empty;
    if (!is_array) return index == 0 ? ArrayPart{0, size, false, false} : empty;
    // The cuts: for each share boundary, the first mark at or past it (never the same one twice).
    std::vector<std::uint64_t> cuts;
    auto from = marks.begin();
    for (unsigned k = 1; k < count; ++k) {
        std::uint64_t target = size / count * k;
        auto it = std::lower_bound(from, marks.end(), target);
        if (it == marks.end()) break;
        cuts.push_back(*it);
        // Moving past the chosen mark keeps two boundaries from sharing one cut.
        from = it + 1;
    }
    if (index > cuts.size()) return empty;
    ArrayPart p;
    // The comma at a cut belongs to neither part: size 100, count 3 and marks 40 and 70 give
    // [0,40), [41,70) and [71,100).
    p.begin = index == 0 ? 0 : cuts[index - 1] + 1;
    p.end = index == cuts.size() ? size : cuts[index];
    p.open = index != 0;
    p.close = index != cuts.size();
    return p;
}

}  // namespace warmup
