#pragma once
// The command error string ("CODE:detail") and the result every command answers.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {

using CmdResult = Result<boost::json::value>;

namespace code {
inline constexpr std::string_view other = "OTHER";
inline constexpr std::string_view timeout = "TIMEOUT";
inline constexpr std::string_view not_found = "NOT_FOUND";
inline constexpr std::string_view permission = "PERMISSION";
inline constexpr std::string_view ipc = "IPC";
inline constexpr std::string_view blocked = "BLOCKED";
inline constexpr std::string_view too_large = "TOO_LARGE";
}  // namespace code

inline std::string cmd_error(std::string_view code, std::string_view detail) {
    std::string s;
    s.reserve(code.size() + 1 + detail.size());
    s.append(code).push_back(':');
    s.append(detail);
    return s;
}

// Operating-system failure starting or probing a program: ENOENT → NOT_FOUND, EPERM/EACCES →
// PERMISSION, anything else OTHER; the detail is the system's own text.
std::string os_error(int err);

}  // namespace core
