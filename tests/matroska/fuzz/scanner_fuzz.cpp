/*
 * Hands each libFuzzer input unchanged to the cluster scanner's fuzz body.
 */
#include "fuzz_bodies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    matroska_fuzz::scanner_one(data, size);
    return 0;
}
