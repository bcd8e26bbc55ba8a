/*
 * Wraps POSIX file calls so that a descriptor has one owner and failures come back as text with
 * the error number. Positioned reads and writes leave the descriptor's own file offset alone and
 * loop until the request is met, the file ends or an error occurs. The free functions work on
 * paths and need no open File.
 */
#include "vault/io.hpp"

#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vault::io {

std::string error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Closes the descriptor held so far and leaves the source at -1, so that its destructor does not
// close the same number again. Without the self-check, a self-move would close the file and lose
// it.
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// The mode matters only when the flags create the file, and the process umask still reduces it.
core::Result<File> File::open(const std::filesystem::path& path, int flags, unsigned mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return core::fail(error_text(errno));
    return File(fd);
}

core::Result<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return core::fail(error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// Also lengthens a shorter file, with the added part reading as zeros.
core::Status File::truncate(std::uint64_t length) const {
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return core::fail(error_text(errno));
    }
    return {};
}

core::Status File::sync() const {
    if (::fsync(fd_) != 0) return core::fail(error_text(errno));
    return {};
}

// The system may take only part of the data. With 10 bytes for offset 100 and 4 taken, the next
// round writes the other 6 at 104. After a failure, earlier parts stay written.
core::Status File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) const {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(error_text(errno));
        }
        if (n == 0) return core::fail("failed to write whole buffer");
        data = data.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// A count below out.size() means the file ended and is not an error; at or past the end it is 0.
// Callers must use only that many bytes of the buffer.
core::Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

core::Result<std::string, ReadError> read_file(const std::filesystem::path& path, bool follow_links) {
    // O_NOFOLLOW refuses a link only as the last part of the path; links among the parent
    // directories are still followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return core::fail(ReadError{errno, error_text(errno)});
    // Owns the descriptor from here on, so the error returns below close it too.
    File f(fd);
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(ReadError{errno, error_text(errno)});
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

core::Status write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> data,
                              unsigned mode) {
    auto r = core::replace_file(target, {reinterpret_cast<const char*>(data.data()), data.size()}, mode);
    if (!r) return core::fail(error_text(r.error().err));
    return {};
}

// The dot is added here, so ext comes without one. Only the last extension changes: "a/b.c.plim"
// with "idx" gives "a/b.c.idx".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext) {
    auto out = path;
    out.replace_extension(std::string(".").append(ext));
    return out;
}

// Follows links, so a dangling link counts as absent, as does a path whose lookup fails for
// another reason.
bool exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void remove_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

}  // namespace vault::io
