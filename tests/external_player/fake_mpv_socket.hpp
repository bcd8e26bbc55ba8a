/*
 * The listener is bound before the thread starts, so a client can connect as soon as the
 * constructor returns. The thread serves one connection to its end, while the test reads the
 * recorded lines through lines(); both sides share lines_ and closed_ under mu_ and signal through
 * cv_.
 */
#pragma once
// A scripted stand-in for mpv's JSON IPC socket: answers each request line with the next scripted
// reply (nothing for an empty one) and records the lines it received.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeMpvSocket {
public:
    FakeMpvSocket(std::filesystem::path path, std::vector<std::string> replies)
        : path_(std::move(path)), replies_(std::move(replies)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the array keeps the final zero from the initialiser.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path_.string());
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread still waiting in accept. A connected client must have closed its
    // end first, or the join waits for it.
    ~FakeMpvSocket() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    // The request lines, once `n` have arrived or the connection has ended.
    std::vector<std::string> lines(std::size_t n) {
        std::unique_lock lk(mu_);
        // After five seconds the lines received so far are returned, so a missing request shows up
        // as a failed comparison, not a hang.
        cv_.wait_for(lk, std::chrono::seconds(5), [&] { return lines_.size() >= n || closed_; });
        return lines_;
    }

private:
    void serve() {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // One recv may hold part of a line or several lines; the unfinished rest waits here.
        std::string pending;
        std::size_t next = 0;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                {
                    // The line is recorded before its reply goes out, so a client that has its
                    // answer can count on finding the request in lines_.
                    std::lock_guard lk(mu_);
                    lines_.push_back(pending.substr(0, nl));
                }
                cv_.notify_all();
                pending.erase(0, nl + 1);
                std::string reply = next < replies_.size() ? replies_[next] : "";
                ++next;
                if (!reply.empty()) (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(c);
        std::lock_guard lk(mu_);
        // Releases a waiting lines() early when the client leaves after fewer requests than
        // expected.
        closed_ = true;
        cv_.notify_all();
    }

    std::filesystem::path path_;
    std::vector<std::string> replies_;
    int fd_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
    std::thread thread_;
};
