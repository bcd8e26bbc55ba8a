#pragma once
// Handing a media address to a running mpv over its JSON IPC socket. Blocking; every socket
// operation is bounded by the time limits.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace external_player {

struct IpcTimings {
    std::chrono::milliseconds io{1500};    // connect, writes
    std::chrono::milliseconds reply{250};  // the one read of the reply
};

// Sends one request and makes one read of at most 1024 bytes; silence or a failed read is an empty
// reply. A failed write is "IPC:<reason>".
core::Result<std::string> write_and_read_reply(int fd, std::string_view request, const IpcTimings& t);

// "loadfile" with "replace" (with the user agent and referrer as per-file options, retried without
// the index when mpv calls that "invalid parameter"), then "pause" set to false.
core::Status send_mpv_loadfile(const std::string& socket_path, std::string_view url,
                               const std::optional<std::string>& user_agent, const std::optional<std::string>& referrer,
                               const IpcTimings& t = {});

// Removes the socket file; nothing for an empty path; failures are ignored.
void unlink_unix_socket(const std::string& path);

}  // namespace external_player
