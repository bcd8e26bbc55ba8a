#pragma once
// A file of this user only (mode 0600, created or emptied, never through a symbolic link), filled
// by appending: small pieces gather in an 8 KiB buffer, larger ones are written as they come.
// One owner, one thread at a time; failures are the operating system's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {

class PrivateFileWriter {
public:
    PrivateFileWriter() = default;
    PrivateFileWriter(const PrivateFileWriter&) = delete;
    PrivateFileWriter& operator=(const PrivateFileWriter&) = delete;
    ~PrivateFileWriter();

    Status open(const std::filesystem::path& path);
    Status append(std::string_view data);
    // Writes what the buffer holds; call before the file is read.
    Status flush();

private:
    Status write_all(std::string_view data);

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace core
