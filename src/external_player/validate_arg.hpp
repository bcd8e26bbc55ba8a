#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace external_player {
// Checks a value before it is passed to a child process: nothing when it may be passed, else the
// error "OTHER:<label> contains NUL byte" or, for a line feed or carriage return anywhere,
// "OTHER:<label> contains newline". An empty value passes.
std::optional<std::string> validate_arg(std::string_view value, std::string_view label);

// Checks a converter path set by the page: validate_arg, then absolute or a bare name looked up
// through PATH ("OTHER:ffmpeg path must be absolute" otherwise: a relative path would depend on
// the working directory). Both proxies use it, so one setting means the same to both.
std::optional<std::string> validate_converter_path(std::string_view path);
}  // namespace external_player
