#pragma once
// Command lines and IPC requests for the two known players, mpv and VLC.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace external_player {

// The rest of the first argument that begins with `prefix` (byte-wise), if any.
std::optional<std::string> extract_arg(const std::vector<std::string>& args, std::string_view prefix);

// Drops the caller's idle and IPC options, then puts the IPC socket, "--idle=<idle>" and
// "--force-window=immediate" before the last argument (the media). A player kept for reuse idles
// for good ("yes"); a one-off player only until its first file ("once").
std::vector<std::string> augment_mpv_args(std::vector<std::string> args, const std::string& socket_path,
                                          std::string_view idle = "yes");
// Drops "--play-and-exit", then puts "--one-instance" and "--no-playlist-enqueue" before the last
// argument.
std::vector<std::string> augment_vlc_args(std::vector<std::string> args);

// The folder of the mpv IPC sockets: $XDG_RUNTIME_DIR when it is a usable absolute directory,
// else a private (0700, ours) folder in the temporary directory; none when neither is private.
std::optional<std::filesystem::path> socket_dir();
// A new socket path "<socket_dir>/qz-mpv-<pid>-<nanoseconds>-<counter>.sock"; an OTHER error
// when there is no private folder (never a shared one).
core::Result<std::string> pick_mpv_endpoint();
// Removes "qz-mpv-*.sock" entries of `dir` modified more than an hour before `now`.
void sweep_player_sockets(const std::filesystem::path& dir, std::filesystem::file_time_type now);
// At start-up: the sweep over the temporary directory and over the socket folder.
void sweep_stale_sockets();

// One mpv IPC request line: {"command":["loadfile",url,"replace"(,-1)(,options)]} and a line feed.
// Options carry the user agent and the referrer in mpv's "%<byte length>%<value>" quoting.
std::string build_mpv_loadfile(std::string_view url, std::string_view user_agent, std::string_view referrer,
                               bool with_index);
// The first "error" member other than "success" among the reply's JSON lines.
std::optional<std::string> first_mpv_error(std::string_view reply);

}  // namespace external_player
