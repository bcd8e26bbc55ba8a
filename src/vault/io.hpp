#pragma once
// Plain POSIX file access for the vault. Failures are the operating system's description followed
// by its error number, "No space left on device (os error 28)", so that callers can classify them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vault::io {

std::string error_text(int err);

// An owned file descriptor; move-only.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // flags as for open(2); O_CLOEXEC is always added.
    static core::Result<File> open(const std::filesystem::path& path, int flags, unsigned mode = 0644);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    core::Result<std::uint64_t> size() const;
    core::Status truncate(std::uint64_t length) const;
    core::Status sync() const;
    // Writes all of `data` at `offset`; a write that accepts nothing fails.
    core::Status write_at(std::uint64_t offset, std::span<const std::uint8_t> data) const;
    // Reads until `out` is full or the file ends; answers the number of bytes read.
    core::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
};

// Whole-file read; the error carries errno so that callers can tell a missing file apart.
struct ReadError {
    int err = 0;
    std::string text;
};
core::Result<std::string, ReadError> read_file(const std::filesystem::path& path, bool follow_links = true);

// core::replace_file with the failure as the system's message ("… (os error N)").
core::Status write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> data,
                              unsigned mode = 0644);
inline core::Status write_atomically(const std::filesystem::path& target, std::string_view data,
                                     unsigned mode = 0644) {
    return write_atomically(target, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, mode);
}

// The same path with its extension replaced: sibling("a/x.plim", "idx") == "a/x.idx".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext);
bool exists(const std::filesystem::path& path);
// Deletes a file; a missing file and every other failure are ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace vault::io
