#pragma once
// Child processes: started by argument vector (never through a shell), with each standard stream
// connected to the null device, inherited, or a pipe.
//
// - Pipes are made with O_CLOEXEC and every descriptor above 2 is closed in the child, so a child
//   inherits nothing but its three streams. SIGPIPE is ignored process-wide from the first spawn on:
//   a write to a closed pipe fails with EPIPE instead of ending the process. The child starts with
//   every signal at its default action and an empty signal mask.
// - A program name without "/" is looked up in PATH; the environment and working directory are
//   inherited.
// - A start failure is the errno of the failed step (ENOENT missing file, EACCES not executable or a
//   directory, ...); core::os_error() maps it to NOT_FOUND / PERMISSION / OTHER.
// - The process is tracked through a pidfd, so kill() can never hit a recycled process id and is safe
//   from any thread, also after the child has ended.
// - Owning a Child means owning its reaping: releasing a Child whose exit has not been collected kills
//   it (SIGKILL) and hands it to a detached reaper on the runtime. No child is ever left a zombie.
// - wait() / try_wait() collect the exit; call them from one place at a time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace core {

enum class Stdio { null, inherit, pipe };

struct SpawnSpec {
    std::string program;            // a path, or a name looked up in PATH when it holds no '/'
    std::vector<std::string> args;  // the arguments after the program's own name
    Stdio in = Stdio::null;
    Stdio out = Stdio::null;
    Stdio err = Stdio::null;
    // A program of the system, not of this bundle (an external player): the environment without
    // the AppImage's variables (outside_environment).
    bool outside_bundle = false;
};

// The environment an outside program gets when this process runs from an AppImage ($APPDIR set):
// APPIMAGE, APPDIR, ARGV0, OWD and APPIMAGE_* dropped, and from every other variable the
// ':'-separated entries inside $APPDIR (library, plug-in and data paths of the bundle) dropped, a
// variable left empty dropped whole. Without $APPDIR only those names are dropped.
std::vector<std::string> outside_environment(const std::vector<std::string>& env);

struct ExitStatus {
    int code = 0;  // exit code when signal == 0
    int signal = 0;
    bool core_dumped = false;
    bool success() const { return signal == 0 && code == 0; }
    // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
    std::string to_string() const;
};

// Ignores SIGPIPE for the whole process (idempotent).
void ignore_sigpipe();

class Child {
public:
    using Pipe = boost::asio::posix::stream_descriptor;

    // Starts the program. The pipes are bound to `ex`. The error is an errno value.
    static Result<Child, int> spawn(const SpawnSpec& spec, boost::asio::any_io_executor ex);

    Child() = default;
    Child(Child&&) noexcept = default;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    pid_t pid() const;
    explicit operator bool() const { return static_cast<bool>(s_); }

    // The parent's end of a piped stream, once; nothing when not piped or already taken.
    std::optional<Pipe> take_stdin();
    std::optional<Pipe> take_stdout();
    std::optional<Pipe> take_stderr();

    // Sends SIGKILL; failures (the process has ended) are ignored. Safe from any thread.
    void kill() const;

    // The exit status when the process has ended (and is now reaped), nothing while it runs.
    Result<std::optional<ExitStatus>, int> try_wait();
    // Waits for the exit (cancellable) and reaps the process. The error is an errno value.
    boost::asio::awaitable<Result<ExitStatus, int>> wait();

    // A copyable handle that can only kill this process (any thread, any time).
    class Killer {
    public:
        Killer() = default;
        void kill() const;

    private:
        friend class Child;
        std::shared_ptr<struct ChildState> s_;
    };
    Killer killer() const;

private:
    std::shared_ptr<struct ChildState> s_;
    std::optional<Pipe> in_, out_, err_;
    void release();
};

}  // namespace core
