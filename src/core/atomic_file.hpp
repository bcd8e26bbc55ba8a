#pragma once
// Atomic replacement of a small file: write "<target>.tmp", flush it to disk, rename it over the
// target, then flush the directory (a failure of that last flush is ignored).

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace core {

// mode applies to a newly created file (the temporary one).
Status write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned mode = 0644);

}  // namespace core
