/*
 * Builds the full new content under a sibling name and renames that over the target, so whoever
 * opens the target gets the old content or the new, not a mixture. replace_file makes the system
 * calls and stops at the first one that fails; write_file_atomic only turns its failure record
 * into text.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace core {

Result<void, AtomicWriteFailure> replace_file(const std::filesystem::path& target, std::string_view content,
                                              unsigned mode) {
    const std::string tmp = target.string() + ".tmp";
    // The errno is passed in by value because the unlink here may overwrite it.
    auto failed = [&](std::string_view step, int err) {
        ::unlink(tmp.c_str());
        return fail(AtomicWriteFailure{step, step == "replace" ? target.string() : tmp, err});
    };
    // A leftover temporary file (or a link planted under its name) is replaced, never followed.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(AtomicWriteFailure{"create", tmp, errno});
    // The mode asked for, whatever the umask took away.
    (void)::fchmod(fd, mode);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A write may take fewer bytes than asked: with 10 left and n = 4, p moves on by 4 and 6
        // remain. A return of 0 sets no errno, so EIO is reported for it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return failed("write", e);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data has to reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return failed("flush", e);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return failed("replace", errno);
    auto dir = target.parent_path();
    // A bare file name has an empty parent path, so the current directory is opened for it.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned mode) {
    auto r = replace_file(target, content, mode);
    if (!r) return fail(fmt::format("cannot {} {}: {}", r.error().step, r.error().path, std::strerror(r.error().err)));
    return {};
}

}  // namespace core
