#pragma once
// A client of the chat client's local Rich Presence IPC.
//
// Wire format: frames of a little-endian 32-bit opcode, a little-endian 32-bit length and a JSON
// payload. Opcodes: 0 handshake, 1 frame, 2 close, 3 ping, 4 pong. The client says
// {"v":1,"client_id":…} and the peer answers a READY dispatch; requests carry a nonce that the
// peer echoes in its answer.
//
// Discovery: "discord-ipc-0" … "discord-ipc-9" in $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP and /tmp,
// each directly and under the Flatpak and Snap subfolders of the chat client. A socket whose peer
// runs under another user is skipped, so a stranger's socket in a shared /tmp is never used.
//
// Every socket operation has a time limit, so a peer that hangs fails the call instead of
// blocking it. Not thread-safe: the owner serialises calls.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace discord::ipc {

enum class Op : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

struct Options {
    std::chrono::milliseconds io_timeout{2000};  // per connect, write and read
    std::size_t max_frame = 1 << 20;
};

// Candidate socket paths in the order they are tried, from the current environment.
std::vector<std::filesystem::path> candidate_paths();

class Client {
public:
    explicit Client(std::string client_id, Options options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Finds the chat client's socket and performs the handshake.
    core::Status connect();
    // Sends the activity (an object in the chat client's activity shape) for this process.
    core::Status set_activity(boost::json::object activity);
    // Removes this process's activity; the connection stays.
    core::Status clear_activity();
    // Says goodbye and closes the socket.
    core::Status close();

    bool connected() const { return fd_ >= 0; }

private:
    core::Status send(Op op, const boost::json::value& payload);
    core::Result<std::pair<Op, boost::json::value>> receive();
    core::Status request(boost::json::object args);
    core::Status try_socket(const std::filesystem::path& path);

    std::string client_id_;
    Options options_;
    int fd_ = -1;
    std::uint64_t next_nonce_ = 1;
};

}  // namespace discord::ipc
