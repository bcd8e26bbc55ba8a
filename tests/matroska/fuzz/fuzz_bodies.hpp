#pragma once
// The bodies of the Matroska fuzz targets, shared by the libFuzzer programs and by the regular
// test that replays the committed corpus. Each aborts when a property of the reader breaks.

#include <cstddef>
#include <cstdint>

namespace matroska_fuzz {

// parse_head on the input: texts stay short and valid UTF-8.
void head_one(const std::uint8_t* data, std::size_t size);

// Input: [scale selector][chunking seed][bytes...]. Feeds the bytes whole and in varying chunks;
// both give the same cues, memory stays within the scanner's bound, cues are well formed.
void scanner_one(const std::uint8_t* data, std::size_t size);

}  // namespace matroska_fuzz
