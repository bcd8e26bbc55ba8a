#pragma once
// A private D-Bus session bus for one test program, and the services started on it (the real
// gnome-keyring, a recording notification service). Children are killed and reaped on teardown.

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testbus {

namespace fs = std::filesystem;

inline std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        pos = end + 1;
    }
    return name;
}

// A child with its standard input and output on pipes.
class Child {
public:
    Child(std::vector<std::string> argv, const std::string& input = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::string exe = find_program(argv[0]);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Dies with the test program, also when a time limit kills it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execve(exe.c_str(), args.data(), environ);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (pid_ <= 0) {
            ::close(in[1]);
            ::close(out[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        out_ = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // The first line the child writes (without the newline).
    std::string read_line() {
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // The next line within `ms` milliseconds, or nothing.
    std::optional<std::string> read_line_for(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Whether `name` has an owner on the bus at `address`, polled for up to five seconds.
inline bool wait_for_name(const std::string& address, const char* name) {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!c) {
        g_clear_error(&err);
        return false;
    }
    bool owned = false;
    for (int i = 0; i < 100 && !owned; ++i) {
        GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (r) {
            gboolean b = FALSE;
            g_variant_get(r, "(b)", &b);
            g_variant_unref(r);
            owned = b;
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return owned;
}

// A bus of our own, made the session bus of this process before anything connects to one.
class SessionBus {
public:
    explicit SessionBus(const fs::path& home) : home_(home) {
        fs::create_directories(home_ / "data");
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        daemon_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                   "--print-address=1"});
        address_ = daemon_->read_line();
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    const std::string& address() const { return address_; }

    // The real gnome-keyring with its secrets component, its login keyring unlocked.
    bool start_keyring() {
        keyring_ = std::make_unique<Child>(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            "test-password");
        return wait_for_name(address_, "org.freedesktop.secrets");
    }

    // The recording notification service; its records are read from the returned child.
    std::unique_ptr<Child> start_notification_recorder(bool markup = false) {
        std::vector<std::string> argv{"/usr/bin/python3", std::string(PLIM_TEST_FIXTURES) + "/notification_recorder.py"};
        if (markup) argv.push_back("--markup");
        auto c = std::make_unique<Child>(argv);
        if (c->read_line_for(10000) != "ready") throw std::runtime_error("the notification recorder did not start");
        return c;
    }

    void stop() {
        keyring_.reset();
        daemon_.reset();
    }
    ~SessionBus() { stop(); }

private:
    fs::path home_;
    std::unique_ptr<Child> daemon_;
    std::unique_ptr<Child> keyring_;
    std::string address_;
};

// No child of this process left, running or zombie.
inline bool no_children() {
    int st = 0;
    return ::waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace testbus
