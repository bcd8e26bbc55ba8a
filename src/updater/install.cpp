/*
 * Finds out how the running program was installed and puts a package in its place.
 * detect_installation supplies the kind and path that the two routes need: replace_appimage copies
 * the package beside the target and renames it over, while install_deb streams it to a privileged
 * step. install_deb runs run_installer on a strand, where feed, read_tail, the wait for the child
 * and a timer proceed side by side. The descriptor and the error text are shared through
 * shared_ptr. replace_appimage checks no signature itself and expects a package verified
 * beforehand.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/child.hpp"
#include "core/command.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "updater/install_step.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns one descriptor; a negative value stands for a failed open or a released one and is not
// closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

Installation detect_installation() {
    Installation inst;
    // An unset, empty or relative value, or one that names no regular file, falls through to the
    // check of the executable's own path.
    if (const char* image = std::getenv("APPIMAGE"); image && *image && fs::path(image).is_absolute()) {
        std::error_code ec;
        if (fs::is_regular_file(image, ec)) {
            inst.kind = PackageKind::appimage;
            inst.appimage = image;
            return inst;
        }
    }
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (!ec && exe.starts_with("/usr/") && !exe.starts_with("/usr/local/")) {
        inst.kind = PackageKind::deb;
        // For an executable in /usr/bin this gives /usr/libexec/plim-tv/plim-tv-install-update.
        inst.helper = (fs::path(exe).parent_path() / install_step::from_bindir).lexically_normal();
    }
    return inst;
}

std::string bundle_type(PackageKind kind) {
    switch (kind) {
        case PackageKind::appimage: return "appimage";
        case PackageKind::deb: return "deb";
        case PackageKind::none: break;
    }
    return {};
}

core::Status replace_appimage(const fs::path& target, const fs::path& package) {
    auto fail = [&](int err) { return core::fail(fmt::format("cannot replace {}: {}", target.string(), errno_text(err))); };
    struct stat target_st {};
    // Read before anything is created: a missing target ends here, and the mode is needed for the
    // new file later.
    if (::stat(target.c_str(), &target_st) != 0) return fail(errno);
    Fd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(errno);

    // The temporary file shares the target's folder because rename cannot cross file systems.
    // mkostemp writes the chosen name into this string, which later steps use.
    std::string tmp_name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    Fd out(::mkostemp(tmp_name.data(), O_CLOEXEC));
    if (out.get() < 0) return fail(errno);
    // Takes errno as an argument, so the value is fixed before unlink can change it.
    auto abandon = [&](int err) {
        ::unlink(tmp_name.c_str());
        return fail(err);
    };
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno);
        if (n == 0) break;
        // write may accept fewer bytes than asked, so the rest of the block is offered again.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return abandon(errno);
            done += w;
        }
    }
    // mkostemp creates the file with mode 0600. The mask drops the file type bits, and the owner's
    // execute bit is added: 0100644 becomes 0744.
    if (::fchmod(out.get(), (target_st.st_mode & 07777) | S_IXUSR) != 0) return abandon(errno);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(out.get()) != 0) return abandon(errno);
    // Released first so that the destructor does not close the number again; close can still
    // report a late write error.
    if (::close(out.release()) != 0) return abandon(errno);
    if (::rename(tmp_name.c_str(), target.c_str()) != 0) return abandon(errno);
    // Syncing the folder makes the rename itself durable. A failure is ignored because the
    // replacement has already happened.
    Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Reads to the end even though only the last 8192 bytes are kept, since a child whose error pipe
// fills up would block. Bytes are appended before the error is tested, so those that arrive with
// it still count.
asio::awaitable<void> read_tail(core::Child::Pipe pipe, std::shared_ptr<std::string> out) {
    char buf[4096];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        out->append(buf, n);
        if (out->size() > 8192) out->erase(0, out->size() - 8192);
        if (ec) co_return;
    }
}

// The last line of the tool's error output, for the failure text.
std::string last_line(const std::string& text) {
    // The 8192-byte cut can split a character, hence the lossy conversion. Trimming comes before
    // the search, as a final line feed would otherwise yield an empty last line.
    std::string lossy = core::text::utf8_lossy(text);
    auto t = core::text::trim_unicode_space(lossy);
    auto nl = t.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? t : t.substr(nl + 1));
}

// Writes the package into the step's standard input; ends early when the step stops reading.
asio::awaitable<void> feed(core::Child::Pipe pipe, std::shared_ptr<Fd> package) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(package->get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) co_return;  // a short read reaches the step as a package that does not verify
        auto written = co_await asio::async_write(pipe, asio::buffer(buf.data(), static_cast<std::size_t>(n)),
                                                  asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(written)) co_return;  // the step ended (a dismissed prompt): its exit status says why
    }
}

// The parameters are values because the body starts later, on the strand, and the frame needs its
// own copies.
asio::awaitable<std::optional<core::Status>> run_installer(std::filesystem::path package, std::string signature,
                                                           std::filesystem::path helper, DebInstaller installer) {
    auto ex = co_await asio::this_coro::executor;
    // Opened before the step starts: what it reads is this file as it was verified, even if the
    // name is replaced meanwhile; the step verifies what it reads once more in any case.
    auto file = std::make_shared<Fd>(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file->get() < 0) co_return core::Status(core::fail(fmt::format("{}: {}", package.string(), errno_text(errno))));
    // Standard output is discarded; the error pipe also carries dpkg's messages, as dpkg inherits
    // it from the step.
    auto child = core::Child::spawn({installer.pkexec, {helper.string(), signature}, core::Stdio::pipe, core::Stdio::null,
                                     core::Stdio::pipe},
                                    ex);
    if (!child) co_return core::Status(core::fail(fmt::format("cannot start {}: {}", installer.pkexec, errno_text(child.error()))));
    auto err = std::make_shared<std::string>();
    asio::steady_timer timer(ex, installer.limit);
    // Every operand is named first: GCC 12 destroys temporaries of a co_await expression twice.
    auto feeding = feed(std::move(*child->take_stdin()), file);
    auto reading = read_tail(std::move(*child->take_stderr()), err);
    auto exited = child->wait();
    auto expired = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The left side ends once the package is fed, the error output has ended and the child has
    // exited; whichever side finishes first cancels the other. Reading must run beside the wait,
    // or a full pipe would stall the child. feed and read_tail return normally on pipe errors, so
    // these do not cancel the wait, and as both yield void, alternative 0 is the wait's result
    // alone.
    auto outcome = co_await ((std::move(feeding) && std::move(reading) && std::move(exited)) || std::move(expired));
    if (outcome.index() == 1) {
        child->kill();  // releasing the Child reaps it
        auto ms = installer.limit.count();
        // Uses the largest unit that divides evenly: 600000 gives "10 min", 90000 gives "90 s",
        // 1500 gives "1500 ms".
        std::string limit = ms % 60000 == 0 ? fmt::format("{} min", ms / 60000)
                            : ms % 1000 == 0 ? fmt::format("{} s", ms / 1000)
                                             : fmt::format("{} ms", ms);
        co_return core::Status(core::fail("the package installation did not finish within " + limit));
    }
    auto& status = std::get<0>(outcome);
    // This is a failure to wait for the child, not the child's own exit status.
    if (!status) co_return core::Status(core::fail(errno_text(status.error())));
    if (status->success()) co_return core::Status{};
    std::string why = last_line(*err);
    // Exit codes mean something only when no signal ended the child; a signal goes to the general
    // message below.
    if (status->signal == 0) {
        // pkexec: 126 the user dismissed the password prompt, 127 not authorised.
        if (status->code == 126 || status->code == 127)
            co_return core::Status(core::fail("administrator rights to install the update were refused"));
        if (status->code == install_step::refused)
            co_return core::Status(core::fail("the update installer refused the package: " + why));
    }
    co_return core::Status(core::fail(fmt::format("the package tool failed ({}){}", status->to_string(),
                                                  why.empty() ? "" : ": " + why)));
}

}  // namespace

boost::asio::awaitable<core::Status> install_deb(const std::filesystem::path& package, const std::string& signature,
                                                 const std::filesystem::path& helper, const DebInstaller& installer) {
    // The parallel operands inherit this strand, so their handlers never run at the same time.
    auto strand = asio::make_strand(core::Runtime::get().executor());
    auto task = run_installer(package, signature, helper, installer);
    auto r = co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    // Each co_return in run_installer supplies a Status, so the optional holds a value here.
    co_return std::move(*r);
}

}  // namespace updater
