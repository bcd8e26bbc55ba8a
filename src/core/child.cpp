/*
 * Starts processes with posix_spawn and follows each through a ChildState shared by the Child, its
 * Killers and a running wait. Child::spawn prepares streams, signals, environment and arguments,
 * starts the program, then opens the pidfd and binds the parent's pipe ends to the executor.
 * try_wait and wait both collect the exit through reap_now, which stores the status so that later
 * calls get the same answer. Releasing a Child passes its state to reap_detached, which kills a
 * process not yet reaped and waits for it on the runtime's executor.
 */
#include "core/child.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/runtime.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace core {

namespace asio = boost::asio;

// Shared by the Child, its Killers and a pending wait. `pidfd` stays open until the last holder goes.
struct ChildState {
    pid_t pid = -1;
    int pidfd = -1;
    // Read without `mu` before a signal is sent; set only after `status` has been stored.
    std::atomic<bool> reaped{false};
    std::mutex mu;                     // guards `status`
    std::optional<ExitStatus> status;  // once reaped
    ~ChildState() {
        if (pidfd >= 0) ::close(pidfd);
    }
};

namespace {

// Owns one descriptor, -1 meaning none, so that an early return from spawn closes the pipe ends
// opened so far.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() { return std::exchange(fd, -1); }
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// si_status holds the exit code for CLD_EXITED and the signal number otherwise. Exit code 3 gives
// code = 3 and signal = 0; a segmentation fault with a core file gives signal = 11 and core_dumped
// = true.
ExitStatus from_siginfo(const siginfo_t& si) {
    ExitStatus st;
    if (si.si_code == CLD_EXITED) {
        st.code = si.si_status;
    } else {
        st.signal = si.si_status;
        st.core_dumped = si.si_code == CLD_DUMPED;
    }
    return st;
}

// Non-blocking reap through the pidfd: the status, nothing while running, or an errno.
Result<std::optional<ExitStatus>, int> reap_now(ChildState& s) {
    {
        // The kernel hands out an exit only once, and a second waitid would fail with ECHILD, so a
        // stored status is answered first.
        std::lock_guard lk(s.mu);
        if (s.status) return s.status;
    }
    // With WNOHANG, waitid also returns 0 while the child is still running; si_pid equal to 0 is
    // what tells that case from a collected exit.
    siginfo_t si{};
    for (;;) {
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(s.pidfd), &si, WEXITED | WNOHANG) == 0) break;
        if (errno == EINTR) continue;
        return fail(errno);
    }
    if (si.si_pid == 0) return std::optional<ExitStatus>();
    std::lock_guard lk(s.mu);
    s.status = from_siginfo(si);
    s.reaped = true;
    return s.status;
}

// The shared pointer is taken by value, so the state and its pidfd outlast the suspension even
// when the Child is released meanwhile.
asio::awaitable<Result<ExitStatus, int>> wait_state(std::shared_ptr<ChildState> s) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        // Reaping is tried before waiting, so a process that has already ended is answered at
        // once; after a wake-up the loop returns here to collect the status.
        auto r = reap_now(*s);
        if (!r) co_return fail(r.error());
        if (*r) co_return **r;
        // A pidfd turns readable when its process ends. The stream_descriptor closes what it
        // holds, so it gets a duplicate and the shared pidfd stays open for kill() and another
        // round. The 3 is the lowest number allowed for the duplicate, which keeps it off the
        // standard streams.
        int dupfd = ::fcntl(s->pidfd, F_DUPFD_CLOEXEC, 3);
        if (dupfd < 0) co_return fail(errno);
        asio::posix::stream_descriptor d(ex, dupfd);
        co_await d.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
}

// Kills and reaps a child nobody owns any more.
void reap_detached(std::shared_ptr<ChildState> s) {
    if (s->reaped) return;
    pidfd_send_signal(s->pidfd, SIGKILL);
    asio::co_spawn(
        Runtime::get().executor(),
        [s]() -> asio::awaitable<void> {
            // An errno from wait_state ends this loop just as a collected exit does; only an
            // exception leads to another round.
            for (;;) {
                try {
                    auto r = co_await wait_state(s);
                    (void)r;
                    co_return;
                } catch (...) {
                    // a spurious wake-up error: try again
                }
            }
        },
        asio::detached);
}

}  // namespace

std::string ExitStatus::to_string() const {
    if (signal == 0) return "exit status: " + std::to_string(code);
    // Null for a number without an abbreviation, such as a real-time signal; the text then carries
    // the number alone.
    const char* abbrev = ::sigabbrev_np(signal);
    std::string s = "signal: " + std::to_string(signal);
    if (abbrev) s += std::string(" (SIG") + abbrev + ")";
    if (core_dumped) s += " (core dumped)";
    return s;
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

std::vector<std::string> outside_environment(const std::vector<std::string>& env) {
    std::string appdir;
    for (const auto& e : env)
        if (e.starts_with("APPDIR=")) appdir = e.substr(7);
    while (appdir.size() > 1 && appdir.back() == '/') appdir.pop_back();
    // An unset, relative or "/" APPDIR turns the path filtering off, and only the variables named
    // below are removed.
    const bool bundled = appdir.size() > 1 && appdir.front() == '/';
    // The prefix must end at a path boundary: with APPDIR=/tmp/app, the entries /tmp/app and
    // /tmp/app/lib are inside, while /tmp/apple is not.
    auto inside = [&](std::string_view entry) {
        return bundled && entry.starts_with(appdir) && (entry.size() == appdir.size() || entry[appdir.size()] == '/');
    };
    std::vector<std::string> out;
    for (const auto& e : env) {
        const auto eq = e.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view name(e.data(), eq);
        if (name == "APPIMAGE" || name == "APPDIR" || name == "ARGV0" || name == "OWD" || name.starts_with("APPIMAGE_"))
            continue;
        if (!bundled) {
            out.push_back(e);
            continue;
        }
        // Path lists keep only their entries outside the bundle; a variable left empty is dropped.
        std::string kept;
        // Tells a filtered variable from an untouched one, which is copied as it was, empty
        // entries included. With APPDIR=/tmp/app, X=/tmp/app/lib:/usr/lib sets this and becomes
        // X=/usr/lib, and X=/tmp/app/lib alone disappears.
        bool dropped = false;
        std::string_view rest(e.data() + eq + 1, e.size() - eq - 1);
        for (;;) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            if (inside(entry)) dropped = true;
            else {
                if (!kept.empty()) kept += ':';
                kept.append(entry);
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (!dropped) out.push_back(e);
        else if (!kept.empty()) out.push_back(std::string(name) + "=" + kept);
    }
    return out;
}

Result<Child, int> Child::spawn(const SpawnSpec& spec, asio::any_io_executor ex) {
    ignore_sigpipe();
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    struct Guard {
        posix_spawn_file_actions_t* fa;
        ~Guard() { ::posix_spawn_file_actions_destroy(fa); }
    } guard{&fa};

    // Parent ends of the pipes, and the child ends to close after the start.
    Fd parent[3], child_end[3];
    const Stdio modes[3] = {spec.in, spec.out, spec.err};
    // The index is also the descriptor number in the child: 0 input, 1 output, 2 error.
    for (int i = 0; i < 3; ++i) {
        switch (modes[i]) {
            case Stdio::null:
                ::posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::inherit: break;
            case Stdio::pipe: {
                int p[2];
                // O_CLOEXEC keeps both ends out of other programs started meanwhile. The duplicate
                // placed on descriptor i in the child lacks the flag, so that one survives the
                // exec.
                if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno);
                // p[0] reads, p[1] writes; the child gets the reading end of its input.
                Fd r(p[0]), w(p[1]);
                if (i == 0) {
                    child_end[i] = std::move(r);
                    parent[i] = std::move(w);
                } else {
                    child_end[i] = std::move(w);
                    parent[i] = std::move(r);
                }
                ::posix_spawn_file_actions_adddup2(&fa, child_end[i].fd, i);
                break;
            }
        }
    }
    ::posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    // The child starts with every signal at its default action and none blocked: what this process
    // ignores (SIGPIPE) or blocks on some thread is not the child's business.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    struct AttrGuard {
        posix_spawnattr_t* a;
        ~AttrGuard() { ::posix_spawnattr_destroy(a); }
    } attr_guard{&attr};
    sigset_t all, none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // envp points into these strings, so the pointers are taken only once the vector is complete,
    // and both vectors must live until the spawn call returns.
    std::vector<std::string> env_store;
    std::vector<char*> envp;
    char** env = environ;
    if (spec.outside_bundle) {
        std::vector<std::string> current;
        for (char** e = environ; e && *e; ++e) current.emplace_back(*e);
        env_store = outside_environment(current);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    // argv[0] is the program as the caller gave it. The pointers below are gathered after the last
    // push_back, since a reallocation would move the strings.
    std::vector<std::string> argv_store;
    argv_store.reserve(spec.args.size() + 1);
    argv_store.push_back(spec.program);
    for (const auto& a : spec.args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const bool search = spec.program.find('/') == std::string::npos;
    // Both calls return the error number directly instead of setting errno.
    int rc = search ? ::posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), env)
                    : ::posix_spawn(&pid, spec.program.c_str(), &fa, &attr, argv.data(), env);
    if (rc != 0) return fail(rc);

    auto s = std::make_shared<ChildState>();
    s->pid = pid;
    s->pidfd = pidfd_open(pid);
    // Without a pidfd the child cannot be tracked, so it is killed and reaped here by pid, which
    // still names it because it has not been waited for. errno is saved first, as the calls below
    // may change it.
    if (s->pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(e);
    }
    Child c;
    c.s_ = std::move(s);
    for (int i = 0; i < 3; ++i) {
        // The parent must drop its copy of the child's end: while it held the writing end of an
        // output pipe, reading that pipe would never reach end of file.
        child_end[i].reset();
        if (parent[i].fd < 0) continue;
        // The stream_descriptor becomes the owner, so the Fd lets go first; otherwise the
        // descriptor would be closed twice.
        int fd = parent[i].release();
        std::optional<Pipe>& slot = i == 0 ? c.in_ : i == 1 ? c.out_ : c.err_;
        slot.emplace(ex, fd);
    }
    return c;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // A process this Child already held is killed if not yet reaped, before the new one is
        // taken over.
        release();
        s_ = std::move(o.s_);
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
    }
    return *this;
}

Child::~Child() { release(); }

// Leaves the Child empty, so a second call, such as the destructor's, does nothing.
void Child::release() {
    in_.reset();
    out_.reset();
    err_.reset();
    if (s_) reap_detached(std::move(s_));
    s_.reset();
}

pid_t Child::pid() const { return s_ ? s_->pid : -1; }

// exchange empties the slot; a plain move would leave the optional engaged with a moved-from
// descriptor, and a second call would return that.
std::optional<Child::Pipe> Child::take_stdin() { return std::exchange(in_, std::nullopt); }
std::optional<Child::Pipe> Child::take_stdout() { return std::exchange(out_, std::nullopt); }
std::optional<Child::Pipe> Child::take_stderr() { return std::exchange(err_, std::nullopt); }

void Child::kill() const {
    if (s_ && !s_->reaped) pidfd_send_signal(s_->pidfd, SIGKILL);
}

// The Killer's share of the state keeps the pidfd open after the Child is gone.
void Child::Killer::kill() const {
    if (s_ && !s_->reaped) pidfd_send_signal(s_->pidfd, SIGKILL);
}

Child::Killer Child::killer() const {
    Killer k;
    k.s_ = s_;
    return k;
}

// An empty Child answers ECHILD, the errno for having no such child; wait() does the same.
Result<std::optional<ExitStatus>, int> Child::try_wait() {
    if (!s_) return fail(ECHILD);
    return reap_now(*s_);
}

asio::awaitable<Result<ExitStatus, int>> Child::wait() {
    if (!s_) co_return fail(ECHILD);
    co_return co_await wait_state(s_);
}

}  // namespace core
