// plim-tv-install-update: the privileged step of a Debian package update, run through pkexec.
//
// Usage: plim-tv-install-update <signature>, with the package on standard input; <signature> is
// the Base64 of the package's minisign signature file.
//
// It trusts nothing its caller says or holds: it copies standard input into a folder only its own
// user can enter, verifies that copy against the key built into this program, requires the version
// the signature names to be above this installation's, and only then hands that same copy to dpkg.
// Exit status: 0 installed, else one of install_step.hpp. Test builds: PLIM_TV_TEST_UPDATER_KEY and
// PLIM_TV_TEST_DPKG replace the key and the package tool.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "core/test_settings.hpp"
#include "updater/install_step.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

#ifndef PLIM_UPDATER_PUBKEY
#define PLIM_UPDATER_PUBKEY ""
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace updater;

constexpr std::uint64_t max_package = 512ull << 20;

int say(int code, std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return code;
}

std::string public_key() { return core::test_settings::value("UPDATER_KEY").value_or(PLIM_UPDATER_PUBKEY); }

std::string dpkg_program() { return core::test_settings::value("DPKG").value_or("/usr/bin/dpkg"); }

// A private folder removed with its content when the step ends.
struct WorkDir {
    fs::path path;
    ~WorkDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Copies standard input into `file` (created here, 0600), at most `max_package` bytes.
core::Status copy_stdin(const fs::path& file) {
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return core::fail(fmt::format("{}: {}", file.string(), std::strerror(errno)));
    std::uint64_t total = 0;
    char buf[1 << 16];
    core::Status st;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            st = core::fail(fmt::format("cannot read the package: {}", std::strerror(errno)));
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > max_package) {
            st = core::fail(fmt::format("the package is larger than {} bytes", max_package));
            break;
        }
        for (ssize_t done = 0; done < n && st;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) st = core::fail(fmt::format("{}: {}", file.string(), std::strerror(errno)));
            else done += w;
        }
        if (!st) break;
    }
    if (st && ::fsync(out) != 0) st = core::fail(fmt::format("{}: {}", file.string(), std::strerror(errno)));
    ::close(out);
    if (st && total == 0) st = core::fail("no package was given on standard input");
    return st;
}

core::Status verify(const fs::path& file, std::string_view signature_b64) {
    auto files = minisign::read_files(public_key(), signature_b64);
    if (!files) return core::fail(files.error());
    const auto& [key, sig] = *files;
    if (auto st = minisign::verify_file(key, sig, file, max_package); !st) return st;

    auto named = minisign::comment_field(sig.trusted_comment, "version");
    auto version = named ? parse_version(*named) : std::nullopt;
    if (!version) return core::fail("the package signature names no version in its trusted comment");
    auto installed = parse_version(core::paths::version);
    if (!installed || compare(*version, *installed) <= 0)
        return core::fail(fmt::format("the package is version {}, not newer than the installed {}", *named,
                                      core::paths::version));
    return {};
}

int run_dpkg(const fs::path& package) {
    std::string program = dpkg_program();
    std::string arg0 = "dpkg", install = "-i", path = package.string();
    char* argv[] = {arg0.data(), install.data(), path.data(), nullptr};
    pid_t pid = 0;
    if (int err = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); err != 0)
        return say(install_step::tool_failed, fmt::format("cannot start {}: {}", program, std::strerror(err)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return say(install_step::tool_failed, fmt::format("cannot wait for {}: {}", program, std::strerror(errno)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    return install_step::tool_failed;  // dpkg has said why on standard error
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ::isatty(STDIN_FILENO))
        return say(install_step::usage, "usage: plim-tv-install-update <Base64 minisign signature> < package.deb");
    ::umask(077);

    WorkDir work;
    std::string tmpl = "/var/tmp/plim-tv-update-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return say(install_step::tool_failed, fmt::format("cannot make a private folder: {}", std::strerror(errno)));
    work.path = tmpl;
    auto package = work.path / "package.deb";

    if (auto st = copy_stdin(package); !st) return say(install_step::refused, st.error());
    if (auto st = verify(package, argv[1]); !st) return say(install_step::refused, st.error());
    return run_dpkg(package);
}
