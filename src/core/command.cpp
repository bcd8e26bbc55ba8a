/*
 * Maps an errno value to a command error string, copying strerror's text at once because a later
 * call may overwrite it.
 */
#include "core/command.hpp"

#include <cerrno>
#include <cstring>

namespace core {

std::string os_error(int err) {
    std::string text = std::strerror(err);
    switch (err) {
        case ENOENT: return cmd_error(code::not_found, text);
        case EPERM:
        case EACCES: return cmd_error(code::permission, text);
        default: return cmd_error(code::other, text);
    }
}

}  // namespace core
