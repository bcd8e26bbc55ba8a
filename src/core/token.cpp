/*
 * Draws random bytes from the kernel and writes them as hexadecimal text.
 */
#include "core/token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace core {

std::string generate_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on until the buffer is full.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("secure random source unavailable");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // High half first: 0x3f becomes "3f".
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace core
