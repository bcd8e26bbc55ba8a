/*
 * Speaks the chat client's framed JSON protocol over a Unix domain socket. Connecting walks the
 * candidate paths, opens the first usable socket and exchanges the handshake; after that, requests
 * go out through send and their answers are picked from the frames that receive returns. The
 * socket helpers work against a deadline, polling before each non-blocking transfer. The
 * descriptor is the shared state: a negative value means not connected, and send and receive
 * refuse to run then.
 */
#include "discord/ipc_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

namespace discord::ipc {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes the lowest byte first whatever the host's byte order: 261 becomes the bytes 5, 1, 0, 0.
void put_le32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Takes unsigned bytes because a plain char of 0x80 or more could be negative and would spread its
// sign over the higher bits.
std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Never negative, since poll takes a negative timeout as waiting forever. A passed deadline gives
// 0, which makes poll check once and return.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; the error text on failure.
core::Status wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        // Also reached when poll reports a hang-up or an error instead of the wanted event; the
        // send or recv that follows then reports the cause.
        if (n > 0) return {};
        if (n == 0) return core::fail("timed out");
        // A signal only restarts the wait. The time left is computed again from the fixed
        // deadline, so signals can't extend it.
        if (errno != EINTR) return core::fail(errno_text(errno));
    }
}

// Sends the whole buffer, across several partial writes if the socket takes only some of it. One
// deadline covers them together.
core::Status write_all(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (auto st = wait_for(fd, POLLOUT, deadline); !st) return st;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that could end the process. MSG_DONTWAIT leaves all waiting to poll, where the deadline
        // applies.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return core::fail(errno_text(errno));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Succeeds only once exactly size bytes have arrived, so the caller never sees a partial frame; a
// size of 0 returns at once without touching the socket.
core::Status read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (auto st = wait_for(fd, POLLIN, deadline); !st) return st;
        ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return core::fail(errno_text(errno));
        // A recv of 0 bytes means the peer has ended the stream, so waiting for the rest would be
        // pointless.
        if (n == 0) return core::fail("the chat client closed the connection");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The peer's own words in a close frame or an error answer.
std::string peer_message(const json::value& v) {
    const json::object* o = v.if_object();
    if (!o) return json::serialize(v);
    // An error answer nests its details under "data", while a close frame may carry them at the
    // top level; both shapes are read from here on.
    if (const auto* data = o->if_contains("data"); data && data->is_object()) o = &data->get_object();
    const auto* msg = o->if_contains("message");
    const auto* code = o->if_contains("code");
    // Without a message text the whole payload is shown. A code is added in brackets, so a message
    // "Bad id" with code 12 gives "Bad id (12)".
    std::string text = msg && msg->is_string() ? std::string(msg->get_string()) : json::serialize(v);
    if (code && (code->is_int64() || code->is_uint64())) text = fmt::format("{} ({})", text, json::serialize(*code));
    return text;
}

}  // namespace

// Crosses the base folders with the subfolders and the ten socket names, so with none of the
// variables set there are 30 paths, all under /tmp. Unset, empty and relative variables are passed
// over.
std::vector<fs::path> candidate_paths() {
    std::vector<fs::path> bases;
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const char* v = std::getenv(var);
        if (!v || !*v || !fs::path(v).is_absolute()) continue;
        fs::path p = fs::path(v).lexically_normal();
        // Drops a trailing slash, so "/tmp/" from a variable equals the "/tmp" added below and is
        // not tried twice. The root folder itself is left as it is.
        if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
        bases.push_back(p);
    }
    bases.emplace_back("/tmp");
    std::vector<fs::path> dirs;
    for (const auto& b : bases)
        for (const char* sub : {"", "app/com.discordapp.Discord", "snap.discord"}) {
            fs::path d = *sub ? b / sub : b;
            bool seen = false;
            for (const auto& e : dirs) seen = seen || e == d;
            // A linear search keeps the first occurrence, which preserves the order of preference
            // among the folders.
            if (!seen) dirs.push_back(d);
        }
    std::vector<fs::path> out;
    for (const auto& d : dirs)
        for (int i = 0; i < 10; ++i) out.push_back(d / fmt::format("discord-ipc-{}", i));
    return out;
}

Client::Client(std::string client_id, Options options) : client_id_(std::move(client_id)), options_(options) {}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

// Opens one socket and stores it in fd_ only after the connection and the owner check have
// succeeded. Each failing path closes its own descriptor, so the caller can go on to the next
// candidate.
core::Status Client::try_socket(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length must stay below the array's size so that a zero byte from the initialisation
    // remains after the copied path.
    if (path.native().size() >= sizeof addr.sun_path) return core::fail("socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::fail(errno_text(errno));
    // A full backlog would block connect; the send time limit bounds it.
    timeval tv{static_cast<time_t>(options_.io_timeout.count() / 1000),
               static_cast<suseconds_t>(options_.io_timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return core::fail(fmt::format("{}: {}", path.string(), errno_text(err)));
    }
    // The kernel supplies these credentials for the connected peer, so the check doesn't depend on
    // who owns the socket file.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        return core::fail(fmt::format("{}: the socket belongs to another user", path.string()));
    }
    fd_ = fd;
    return {};
}

// Does nothing when already connected. Otherwise the descriptor stays open only if the handshake
// is answered by READY; the other outcomes close it before returning the error.
core::Status Client::connect() {
    if (fd_ >= 0) return {};
    std::string last = "no chat client socket found";
    for (const auto& path : candidate_paths()) {
        struct stat st {};
        // lstat doesn't follow links, so a symbolic link to a socket is skipped just like a
        // missing path.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        auto st2 = try_socket(path);
        if (st2) break;
        // If no candidate works, the error of the last socket tried is reported. Paths that are
        // not sockets leave the text alone, so the default remains when none was found.
        last = st2.error();
    }
    if (fd_ < 0) return core::fail(last);

    json::object hello{{"v", 1}, {"client_id", client_id_}};
    if (auto st = send(Op::handshake, hello); !st) {
        close();
        return st;
    }
    auto answer = receive();
    if (!answer) {
        close();
        return core::fail(answer.error());
    }
    auto& [op, payload] = *answer;
    const auto* o = payload.if_object();
    const auto* evt = o ? o->if_contains("evt") : nullptr;
    if (op == Op::frame && evt && evt->is_string() && evt->get_string() == "READY") return {};
    std::string why = op == Op::close ? "the chat client refused the handshake: " + peer_message(payload)
                                      : "unexpected handshake answer: " + json::serialize(payload);
    close();
    return core::fail(why);
}

core::Status Client::send(Op op, const json::value& payload) {
    if (fd_ < 0) return core::fail("not connected");
    std::string body = json::serialize(payload);
    // The opcode and the length take the first 8 bytes. Header and body are joined into one buffer
    // and written under one deadline.
    std::string frame(8, '\0');
    put_le32(frame.data(), static_cast<std::uint32_t>(op));
    put_le32(frame.data() + 4, static_cast<std::uint32_t>(body.size()));
    frame += body;
    return write_all(fd_, frame, Clock::now() + options_.io_timeout);
}

core::Result<std::pair<Op, json::value>> Client::receive() {
    if (fd_ < 0) return core::fail("not connected");
    // Set once for the call, so pings that arrive first use up the same time and can't prolong the
    // wait.
    auto deadline = Clock::now() + options_.io_timeout;
    for (;;) {
        unsigned char head[8];
        if (auto st = read_exact(fd_, reinterpret_cast<char*>(head), 8, deadline); !st) return core::fail(st.error());
        std::uint32_t op = get_le32(head), len = get_le32(head + 4);
        // Checked before the body is allocated, so the length announced by the peer can't cause an
        // arbitrarily large allocation.
        if (len > options_.max_frame) return core::fail(fmt::format("frame of {} bytes is too large", len));
        std::string body(len, '\0');
        if (auto st = read_exact(fd_, body.data(), len, deadline); !st) return core::fail(st.error());
        json::error_code ec;
        // A frame without a body counts as a null payload, because an empty text is not valid
        // JSON.
        json::value v = body.empty() ? json::value(nullptr) : json::parse(body, ec);
        if (ec) return core::fail("unreadable frame: " + ec.message());
        if (op == static_cast<std::uint32_t>(Op::ping)) {
            // Pings are answered here with their own payload, so callers of receive never see one.
            if (auto st = send(Op::pong, v); !st) return core::fail(st.error());
            continue;
        }
        // Keeps the cast below within the declared values of Op.
        if (op > static_cast<std::uint32_t>(Op::pong)) return core::fail(fmt::format("unknown opcode {}", op));
        return std::pair{static_cast<Op>(op), std::move(v)};
    }
}

// Sends one command and waits for the answer with the same nonce. Each receive has its own time
// limit, so the call as a whole can outlast a single one.
core::Status Client::request(json::object args) {
    std::string nonce = std::to_string(next_nonce_++);
    json::object req{{"cmd", "SET_ACTIVITY"}, {"args", std::move(args)}, {"nonce", nonce}};
    if (auto st = send(Op::frame, req); !st) return st;
    // Dispatches the peer sends meanwhile are skipped, a bounded number of them.
    for (int i = 0; i < 64; ++i) {
        auto answer = receive();
        if (!answer) return core::fail(answer.error());
        auto& [op, payload] = *answer;
        if (op == Op::close) {
            std::string why = "the chat client closed the connection: " + peer_message(payload);
            ::close(fd_);
            fd_ = -1;
            return core::fail(why);
        }
        const auto* o = payload.if_object();
        const auto* n = o ? o->if_contains("nonce") : nullptr;
        // Frames with another nonce or none are passed over, so a late answer to an earlier
        // request is not taken for this one.
        if (!n || !n->is_string() || n->get_string() != nonce) continue;
        const auto* evt = o->if_contains("evt");
        if (evt && evt->is_string() && evt->get_string() == "ERROR") return core::fail(peer_message(payload));
        return {};
    }
    return core::fail("no answer to the request");
}

core::Status Client::set_activity(json::object activity) {
    return request(json::object{{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", std::move(activity)}});
}

// Sends the same command as set_activity but without an "activity" key.
core::Status Client::clear_activity() { return request(json::object{{"pid", static_cast<std::int64_t>(::getpid())}}); }

// The socket is closed even if the goodbye can't be sent; the returned status tells only how that
// send went. A second call does nothing and succeeds.
core::Status Client::close() {
    if (fd_ < 0) return {};
    auto st = send(Op::close, json::object{});
    ::close(fd_);
    fd_ = -1;
    return st;
}

}  // namespace discord::ipc
