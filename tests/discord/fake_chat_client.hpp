/*
 * A background thread accepts connections and works through them one after the other: it reads a
 * frame, adds it to the shared list and then answers through respond(). The handshake reply is
 * fixed at construction, while the reply to commands can be switched by the test between requests.
 * A mutex guards the frame list and the open descriptors, and a condition variable wakes
 * wait_frames(). A frame read in serve() is recorded before it is answered, so a client that has
 * its reply can rely on finding its request in the list.
 */
#pragma once
// A stand-in for the chat client's local IPC endpoint: a Unix socket speaking the real framing
// (little-endian opcode and length, JSON payload), recording every frame it receives.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeChatClient {
public:
    // With silent the handshake is read and recorded but gets no reply, which leaves the client to
    // its own timeout.
    enum class Handshake { ready, refuse, silent };
    // ping_first holds the real reply back until the pong has come; dispatch_first sends an event
    // with a foreign nonce ahead of it.
    enum class Answer { ok, error, silent, ping_first, dispatch_first };

    struct Frame {
        // Counts from 1 in order of acceptance, so frames before and after a reconnect can be told
        // apart.
        int connection;
        std::uint32_t op;
        boost::json::value payload;
    };

    FakeChatClient(std::filesystem::path path, Handshake hs = Handshake::ready, Answer answer = Answer::ok)
        : path_(std::move(path)), handshake_(hs), answer_(answer) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr starts zeroed and its last byte is left alone, so the path stays terminated.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        // The socket listens before the constructor returns, so a client may connect at once, even
        // if the thread has not reached accept yet.
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0)
            throw std::runtime_error("fake chat client cannot listen on " + path_.string());
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeChatClient() {
        // The shutdowns wake the thread from accept4 or recv. The listening socket is closed only
        // after the join, so its number cannot be reused while the thread still needs it.
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        {
            std::lock_guard lock(mu_);
            for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        ::close(listen_fd_);
        // Closing a bound Unix socket leaves its file behind, and a later bind to the same path
        // would fail.
        std::filesystem::remove(path_);
    }

    void set_answer(Answer a) { answer_ = a; }
    int connections() const { return connections_; }
    std::vector<Frame> frames() const {
        // The caller gets a copy made under the lock, so it can read on while the thread appends.
        std::lock_guard lock(mu_);
        return frames_;
    }
    // Frames with the given opcode, in arrival order.
    std::vector<Frame> frames(std::uint32_t op) const {
        // frames() takes the lock itself and its copy lives as long as the loop. Locking here as
        // well would deadlock, as mu_ is not recursive.
        std::vector<Frame> out;
        for (auto& f : frames())
            if (f.op == op) out.push_back(f);
        return out;
    }
    // Waits until `n` frames have arrived (the close frame comes just before the socket closes).
    bool wait_frames(std::size_t n) const {
        std::unique_lock lock(mu_);
        // The predicate is checked before waiting, so frames already there return true at once;
        // after five seconds without enough frames the result is false.
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= n; });
    }

private:
    static bool read_exact(int fd, char* p, std::size_t n) {
        // A stream may deliver fewer bytes than asked for, so this loops. End of stream counts as
        // failure, and a length of 0 succeeds without reading.
        while (n) {
            ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    static void write_frame(int fd, std::uint32_t op, const boost::json::value& v) {
        std::string body = boost::json::serialize(v);
        std::string out(8, '\0');
        std::uint32_t len = static_cast<std::uint32_t>(body.size());
        std::memcpy(out.data(), &op, 4);  // this machine is little-endian, like the protocol
        std::memcpy(out.data() + 4, &len, 4);
        out += body;
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    void serve() {
        while (!stop_) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The shutdown in the destructor makes accept fail, which ends the thread.
            if (fd < 0) return;
            int id = ++connections_;
            {
                std::lock_guard lock(mu_);
                conns_.push_back(fd);
            }
            // One connection at a time: the client under test holds one.
            for (;;) {
                char head[8];
                if (!read_exact(fd, head, 8)) break;
                std::uint32_t op, len;
                std::memcpy(&op, head, 4);
                std::memcpy(&len, head + 4, 4);
                std::string body(len, '\0');
                if (!read_exact(fd, body.data(), len)) break;
                auto payload = boost::json::parse(body);
                {
                    std::lock_guard lock(mu_);
                    frames_.push_back({id, op, payload});
                }
                cv_.notify_all();
                respond(fd, op, payload);
            }
            ::close(fd);
            std::lock_guard lock(mu_);
            std::erase(conns_, fd);
        }
    }

    void respond(int fd, std::uint32_t op, const boost::json::value& payload) {
        if (op == 0) {
            if (handshake_ == Handshake::ready)
                write_frame(fd, 1, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
            else if (handshake_ == Handshake::refuse)
                write_frame(fd, 2, {{"code", 4000}, {"message", "Invalid Client ID"}});
            return;
        }
        // Other opcodes, such as the client's close frame, are recorded but not answered.
        if (op != 1) return;
        // Replies echo the nonce so the client can match them to its request. at() throws if a
        // command has none.
        auto nonce = payload.at("nonce");
        switch (answer_.load()) {
            case Answer::ok:
                write_frame(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"data", nullptr}, {"evt", nullptr}, {"nonce", nonce}});
                break;
            case Answer::error:
                write_frame(fd, 1, {{"cmd", "SET_ACTIVITY"},
                                    {"data", {{"code", 4000}, {"message", "child \"activity\" fails"}}},
                                    {"evt", "ERROR"},
                                    {"nonce", nonce}});
                break;
            case Answer::silent: break;
            case Answer::ping_first: {
                write_frame(fd, 3, {{"token", "x"}});
                // The pong is read here and not in serve(), because the reply must come after it,
                // so it has to be recorded by hand as well.
                char head[8];
                if (!read_exact(fd, head, 8)) return;  // the pong
                std::uint32_t pop, len;
                std::memcpy(&pop, head, 4);
                std::memcpy(&len, head + 4, 4);
                std::string body(len, '\0');
                if (!read_exact(fd, body.data(), len)) return;
                {
                    std::lock_guard lock(mu_);
                    frames_.push_back({connections_, pop, boost::json::parse(body)});
                }
                write_frame(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}});
                break;
            }
            case Answer::dispatch_first:
                write_frame(fd, 1, {{"cmd", "DISPATCH"}, {"evt", "ACTIVITY_JOIN"}, {"nonce", "someone-else"}});
                write_frame(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}});
                break;
        }
    }

    std::filesystem::path path_;
    // Set before the thread starts and not changed later, so it needs no atomic, unlike answer_.
    Handshake handshake_;
    std::atomic<Answer> answer_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<int> conns_;
    std::vector<Frame> frames_;
    std::thread thread_;
};
