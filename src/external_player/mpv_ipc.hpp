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
    std::chrono::milliseconds io{1500};     // connect, writes
    std::chrono::milliseconds reply{5000};  // each request's answer
};

// Sends one request and waits for its answer: the next line with an "error" member (mpv answers a
// client's requests in order; the event lines it interleaves have none and are skipped). A failed
// write, a closed connection or no answer within the limit is "IPC:<reason>".
core::Result<std::string> write_and_await_reply(int fd, std::string_view request, const IpcTimings& t);

// "loadfile" with "replace" (with the user agent and referrer as per-file options, retried without
// the index when mpv calls that "invalid parameter"), then "pause" set to false. Succeeds only once
// mpv has accepted both.
core::Status send_mpv_loadfile(const std::string& socket_path, std::string_view url,
                               const std::optional<std::string>& user_agent, const std::optional<std::string>& referrer,
                               const IpcTimings& t = {});

// Removes the socket file; nothing for an empty path; failures are ignored.
void unlink_unix_socket(const std::string& path);

}  // namespace external_player
