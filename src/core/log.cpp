/*
 * Turns each record at info level or above into one line and sends it to standard output and to
 * the open log files. write() builds the line through safe_message() and format_line(), then takes
 * the one mutex that guards the output settings, so lines from different threads stay whole.
 * init() replaces the set of files and shutdown() empties it; without files, records go to
 * standard output only.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/redact.hpp"
#include "core/text.hpp"

namespace core::log {
namespace fs = std::filesystem;

namespace {

// One output file with the size rule. Guarded by the logger mutex.
class RotatingFile {
public:
    RotatingFile(fs::path path, std::uint64_t max) : path_(std::move(path)), max_(max) { open(); }
    ~RotatingFile() { close(); }

    void append(std::string_view line) {
        if (fd_ < 0) return;
        // The size_ > 0 test lets a line longer than max_ into an empty file, where rotating would
        // gain nothing. With max_ at 100 and 80 bytes written, a 30-byte line would reach 110, so
        // the file rotates first.
        if (size_ > 0 && size_ + line.size() > max_) rotate();
        if (fd_ < 0) return;
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Other errors drop the rest of this line.
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            size_ += static_cast<std::uint64_t>(n);
        }
    }

private:
    void open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        size_ = 0;
        struct stat st {};
        // Appending continues a file that already exists, so the count starts at its present
        // length.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
        // A file an earlier version made readable by others is the user's alone from now on.
        if (fd_ >= 0 && (st.st_mode & 077) != 0) ::fchmod(fd_, 0600);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void rotate() {
        close();
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d_%H-%M-%S", &tm);
        const std::string stem = path_.stem().string();
        fs::path target = path_.parent_path() / fmt::format("{}_{}.log", stem, when);
        // Two rotations within one second must not overwrite each other.
        for (int i = 1; fs::exists(target); ++i)
            target = path_.parent_path() / fmt::format("{}_{}.{}.log", stem, when, i);
        std::error_code ec;
        // A failed rename is ignored: open() then takes up the old file again at its full size,
        // and the next line tries to rotate once more.
        fs::rename(path_, target, ec);
        open();
    }

    fs::path path_;
    std::uint64_t max_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct Logger {
    std::mutex mu;
    bool to_stdout = true;
    // Held by pointer so that growing the vector never copies a RotatingFile, whose destructor
    // closes its descriptor.
    std::vector<std::unique_ptr<RotatingFile>> files;
};

Logger& logger() {
    static Logger* l = new Logger();  // never destroyed: threads may log during exit
    return *l;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::error: return "ERROR";
    }
    return "INFO";
}

std::string stamp(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S]", &tm);
    return buf;
}

std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message) {
    return fmt::format("{}[{}][{}] {}", stamp(t), target, level_name(level), message);
}

void init(const Config& cfg) {
    std::error_code ec;
    fs::create_directories(cfg.dir, ec);
    fs::permissions(cfg.dir, fs::perms::owner_all, ec);
    auto& l = logger();
    std::lock_guard lock(l.mu);
    l.to_stdout = cfg.to_stdout;
    // A repeated init() closes the earlier files before opening the new ones. A file that can't be
    // opened stays in the list, and its append() does nothing.
    l.files.clear();
    l.files.push_back(std::make_unique<RotatingFile>(cfg.dir / (cfg.product_name + ".log"), cfg.max_bytes));
    l.files.push_back(std::make_unique<RotatingFile>(cfg.dir / (cfg.dated_name + ".log"), cfg.max_bytes));
}

void shutdown() {
    auto& l = logger();
    std::lock_guard lock(l.mu);
    l.files.clear();
    l.to_stdout = true;
}

std::string safe_message(std::string_view message) {
    // Redaction sees the whole text; cutting first could leave part of a secret that no longer
    // looks like one. Escaping can lengthen the text, so the size is measured afterwards.
    std::string text = core::text::escape_controls(redact_secrets(message));
    if (text.size() > max_message_bytes) text = core::text::excerpt(text, max_message_bytes);
    return text;
}

void write(Level level, std::string_view target, std::string_view message) {
    // Relies on the order of the Level enumerators, from trace up to error.
    if (level < Level::info) return;
    // The line is built before the lock is taken, so threads wait for each other only during
    // output.
    std::string line = format_line(std::chrono::system_clock::now(), level, target, safe_message(message));
    line.push_back('\n');
    auto& l = logger();
    std::lock_guard lock(l.mu);
    if (l.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    for (auto& f : l.files) f->append(line);
}

}  // namespace core::log
