/*
 * Rejects values by their characters or path form alone, without touching the file system.
 */
#include "external_player/validate_arg.hpp"

#include "core/command.hpp"

namespace external_player {

std::optional<std::string> validate_arg(std::string_view value, std::string_view label) {
    // Program arguments are C strings, so the child would see the value cut off at the NUL.
    if (value.find('\0') != std::string_view::npos)
        return core::cmd_error(core::code::other, std::string(label) + " contains NUL byte");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return core::cmd_error(core::code::other, std::string(label) + " contains newline");
    return std::nullopt;
}

// "ffmpeg" and "/usr/bin/ffmpeg" pass, as does an empty path; "bin/ffmpeg" and "./ffmpeg" are
// refused.
std::optional<std::string> validate_converter_path(std::string_view path) {
    if (auto bad = validate_arg(path, "ffmpeg path")) return bad;
    if (!path.empty() && path.front() != '/' && path.find('/') != std::string_view::npos)
        return core::cmd_error(core::code::other, "ffmpeg path must be absolute");
    return std::nullopt;
}

}  // namespace external_player
