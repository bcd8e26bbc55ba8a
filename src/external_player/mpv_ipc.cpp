/*
 * Talks to mpv in lines of JSON over a Unix stream socket. send_mpv_loadfile opens one connection
 * and sends its requests through write_and_await_reply, which writes a request and then reads
 * until a line is an answer. Requests carry no id, so each answer must be awaited before the next
 * request goes out, or the two could be mixed up. Failures travel back as text that starts with
 * "IPC:".
 */
#include "external_player/mpv_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "external_player/player_args.hpp"

namespace external_player {

namespace {

std::string ipc_error(std::string_view why) { return "IPC:" + std::string(why); }
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool set_timeout(int fd, int opt, std::chrono::milliseconds ms) {
    // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv) == 0;
}

// Closes the descriptor on every return path, with -1 meaning none was opened. It must not be
// copied, since both copies would close the same descriptor.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

core::Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer
        // show up as an error instead of a SIGPIPE, which by default ends the whole process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(ipc_error(errno_text(errno)));
        if (n == 0) return core::fail(ipc_error("failed to write whole buffer"));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// An answer to a request, as opposed to an event: an object with a text "error".
bool is_answer(std::string_view line) {
    boost::json::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) return false;
    const auto* e = v.get_object().if_contains("error");
    // mpv puts "error" into successful answers too, with the text "success", so its presence marks
    // an answer and not a failure.
    return e && e->is_string() && !v.get_object().contains("event");
}

}  // namespace

core::Result<std::string> write_and_await_reply(int fd, std::string_view request, const IpcTimings& t) {
    if (auto st = write_all(fd, request); !st) return core::fail(st.error());
    // One deadline covers all reads for this request, so a steady stream of events cannot extend
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + t.reply;
    std::string pending;
    char buf[4096];
    for (;;) {
        // Drops complete lines that are not answers and keeps a partial one for the next read:
        // after an event line, a trailing {"err stays in pending until its newline arrives.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (is_answer(std::string_view(pending).substr(0, nl))) return pending.substr(0, nl);
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a timeout of 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return core::fail(ipc_error("mpv did not answer"));
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return core::fail(ipc_error(errno_text(errno)));
        // The next round recomputes the time left and reports the timeout there.
        if (ready == 0) continue;
        // Readiness from poll is only a hint; without MSG_DONTWAIT a read that finds nothing could
        // block past the deadline.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return core::fail(ipc_error(errno_text(errno)));
        if (n == 0) return core::fail(ipc_error("mpv closed the connection"));
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

core::Status send_mpv_loadfile(const std::string& socket_path, std::string_view url,
                               const std::optional<std::string>& user_agent, const std::optional<std::string>& referrer,
                               const IpcTimings& t) {
    std::string ua = user_agent.value_or(""), ref = referrer.value_or("");
    bool has_options = !ua.empty() || !ref.empty();
    std::string first = build_mpv_loadfile(url, ua, ref, true);
    // Pause is a property of the player, not of the file, so a reused mpv that was paused would
    // otherwise load the new file and stay paused.
    static constexpr std::string_view resume = "{\"command\":[\"set_property\",\"pause\",false]}\n";

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, because the path needs room for its terminating zero.
    if (socket_path.size() >= sizeof addr.sun_path) return core::fail(ipc_error("socket path too long"));
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    Socket s;
    s.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return core::fail(ipc_error(errno_text(errno)));
    // Set before connect, because on Linux the send timeout also bounds the connect.
    if (!set_timeout(s.fd, SO_SNDTIMEO, t.io) || !set_timeout(s.fd, SO_RCVTIMEO, t.io))
        return core::fail(ipc_error(errno_text(errno)));
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return core::fail(ipc_error(errno_text(errno)));

    auto reply = write_and_await_reply(s.fd, first, t);
    if (!reply) return core::fail(reply.error());
    auto err = first_mpv_error(*reply);
    // Without options both forms of the request are identical, so a retry could not change the
    // answer.
    if (err && has_options && *err == "invalid parameter") {
        // Older mpv takes no index argument before the options.
        reply = write_and_await_reply(s.fd, build_mpv_loadfile(url, ua, ref, false), t);
        if (!reply) return core::fail(reply.error());
        err = first_mpv_error(*reply);
    }
    if (err) return core::fail(ipc_error("mpv replied " + *err));
    // Awaited too: the player is reported as playing once mpv has said so.
    reply = write_and_await_reply(s.fd, resume, t);
    if (!reply) return core::fail(reply.error());
    if (auto e = first_mpv_error(*reply)) return core::fail(ipc_error("mpv replied " + *e));
    return {};
}

void unlink_unix_socket(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace external_player
