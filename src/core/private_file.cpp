/*
 * Fills a file through a raw descriptor and a memory buffer. open must succeed first, append then
 * gathers or writes through, and flush must come last, since the destructor closes the descriptor
 * without writing what is still held.
 */
#include "core/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace core {

namespace {
constexpr std::size_t buffer_size = 8192;
std::string os_text(int err) { return std::system_category().message(err); }
}  // namespace

PrivateFileWriter::~PrivateFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Status PrivateFileWriter::open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return fail(os_text(errno));
    // An existing file keeps its mode through O_CREAT: narrow it too.
    if (::fchmod(fd_, 0600) != 0) return fail(os_text(errno));
    buffer_.reserve(buffer_size);
    return {};
}

Status PrivateFileWriter::append(std::string_view data) {
    if (buffer_.size() + data.size() > buffer_size) {
        // Goes out first to keep the byte order: with 8000 bytes held, 300 more send the 8000,
        // then start the buffer afresh.
        if (auto st = flush(); !st) return st;
    }
    if (data.size() >= buffer_size) return write_all(data);
    buffer_.append(data);
    return {};
}

Status PrivateFileWriter::flush() {
    auto st = write_all(buffer_);
    // Emptied even after a failure, so a later flush does not repeat bytes already written.
    buffer_.clear();
    return st;
}

Status PrivateFileWriter::write_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_text(errno));
        // write may accept only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace core
