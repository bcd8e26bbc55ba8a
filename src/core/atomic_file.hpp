#pragma once
// Atomic replacement of a small file: write "<target>.tmp", flush it to disk, rename it over the
// target, then flush the directory (a failure of that last flush is ignored). Whatever stands at
// the temporary name (a leftover, or a link planted there) is removed first and never followed or
// written through; the new file gets exactly `mode`.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {

struct AtomicWriteFailure {
    std::string_view step;  // "create", "write", "flush" or "replace"
    std::string path;       // the temporary file, or the target for "replace"
    int err = 0;            // errno
};

Result<void, AtomicWriteFailure> replace_file(const std::filesystem::path& target, std::string_view content,
                                              unsigned mode = 0644);

// replace_file with the failure as text: "cannot <step> <path>: <system message>".
Status write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned mode = 0644);

}  // namespace core
