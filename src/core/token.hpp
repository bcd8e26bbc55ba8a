#pragma once
#include <string>

namespace core {
// 16 bytes from the system's secure random source as 32 lower-case hexadecimal characters.
std::string generate_token();
}  // namespace core
