/*
 * Prepares what mpv and VLC are given and looks after mpv's socket files. For a launch,
 * pick_mpv_endpoint names a socket in the folder that socket_dir accepts, and augment_mpv_args
 * puts that path on the command line; build_mpv_loadfile and first_mpv_error then serve the
 * conversation over it. The sweep finds leftovers by the name pattern that pick_mpv_endpoint
 * writes, so the two must change together. The only state kept in memory is an atomic counter.
 */
#include "external_player/player_args.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "core/command.hpp"
#include "core/paths.hpp"

namespace external_player {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {
// Keeps two paths apart when they are picked within the same clock tick.
std::atomic<std::uint64_t> endpoint_counter{0};

// A directory that only we can enter: ours, not a link, no access for others.
bool private_dir(const fs::path& dir) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a directory fails S_ISDIR. The mask refuses any
    // group or other bit: mode 0700 passes, 0750 leaves 0050 and does not.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0077) == 0;
}
}  // namespace

// The first match wins. "--referrer=" with nothing after it gives an empty string, while nullopt
// means that no argument has the prefix.
std::optional<std::string> extract_arg(const std::vector<std::string>& args, std::string_view prefix) {
    for (const auto& a : args)
        if (a.starts_with(prefix)) return a.substr(prefix.size());
    return std::nullopt;
}

std::vector<std::string> augment_mpv_args(std::vector<std::string> args, const std::string& socket_path,
                                          std::string_view idle) {
    // Options of the request that would compete with ours are removed, since the caller later
    // connects to exactly the socket path added below.
    std::erase_if(args, [](const std::string& a) {
        return a == "--idle" || a.starts_with("--idle=") || a.starts_with("--input-ipc-server=") ||
               a.starts_with("--input-ipc-server-path=");
    });
    // The last argument is taken to be the media and stays last: {"--fs", "u"} becomes "--fs", the
    // three new options, then "u". An empty list just receives the options.
    std::optional<std::string> last;
    if (!args.empty()) {
        last = std::move(args.back());
        args.pop_back();
    }
    args.push_back("--input-ipc-server=" + socket_path);
    args.push_back("--idle=" + std::string(idle));
    args.push_back("--force-window=immediate");
    if (last) args.push_back(std::move(*last));
    return args;
}

std::vector<std::string> augment_vlc_args(std::vector<std::string> args) {
    // With this option VLC would quit after the file and leave nothing to reuse.
    std::erase(args, std::string("--play-and-exit"));
    std::optional<std::string> last;
    if (!args.empty()) {
        last = std::move(args.back());
        args.pop_back();
    }
    args.push_back("--one-instance");
    // Makes the running instance play the new media at once instead of queueing it behind the
    // current one.
    args.push_back("--no-playlist-enqueue");
    if (last) args.push_back(std::move(*last));
    return args;
}

std::optional<fs::path> socket_dir() {
    // A variable that is unset, empty, relative or names a folder open to others is passed over in
    // favour of the folder below.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && fs::path(run).is_absolute() && private_dir(run))
        return fs::path(run);
    // mpv's IPC runs any command it is sent, so its socket must not sit where others can reach it:
    // without a private folder there is no socket at all.
    fs::path own = core::paths::temp_dir() / fmt::format("tv.plim.desktop-{}", ::geteuid());
    // If mkdir fails because the name exists, private_dir decides, so a folder made by another
    // user, or a link, is refused.
    if (::mkdir(own.c_str(), 0700) == 0 || private_dir(own)) return own;
    return std::nullopt;
}

core::Result<std::string> pick_mpv_endpoint() {
    auto dir = socket_dir();
    if (!dir) return core::fail(core::cmd_error(core::code::other, "no private folder for the player's control socket"));
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    auto n = endpoint_counter.fetch_add(1);
    // The process id separates running instances, and time and counter separate launches within
    // one.
    return (*dir / fmt::format("qz-mpv-{}-{}-{}.sock", ::getpid(), nanos, n)).string();
}

std::string build_mpv_loadfile(std::string_view url, std::string_view user_agent, std::string_view referrer,
                               bool with_index) {
    std::string options;
    auto add = [&](std::string_view name, std::string_view value) {
        if (value.empty()) return;
        if (!options.empty()) options += ',';
        // The byte count lets a value contain the separator: the user agent A,B becomes
        // user-agent=%3%A,B and is not split at its comma.
        options += fmt::format("{}=%{}%{}", name, value.size(), value);  // size() counts UTF-8 bytes
    };
    add("user-agent", user_agent);
    add("referrer", referrer);
    json::array cmd{"loadfile", json::string(url), "replace"};
    if (!options.empty()) {
        // The index is only a placeholder that moves the options to the fourth argument; without
        // options it is left out, and both forms come out the same.
        if (with_index) cmd.push_back(-1);
        cmd.push_back(json::string(options));
    }
    return json::serialize(json::object{{"command", std::move(cmd)}}) + "\n";
}

// Lines that are blank, not JSON or without a text "error" are skipped, so nullopt means that no
// error was found, which is also the result for an empty reply.
std::optional<std::string> first_mpv_error(std::string_view reply) {
    while (!reply.empty()) {
        auto nl = reply.find('\n');
        auto line = reply.substr(0, nl);
        reply = nl == std::string_view::npos ? std::string_view{} : reply.substr(nl + 1);
        if (line.empty()) continue;
        json::error_code ec;
        auto v = json::parse(line, ec);
        if (ec || !v.is_object()) continue;
        const auto* e = v.get_object().if_contains("error");
        if (!e || !e->is_string()) continue;
        if (e->get_string() != "success") return std::string(e->get_string());
    }
    return std::nullopt;
}

// Takes the current time as an argument, so one moment serves for all files and the age limit can
// be tried with a chosen time.
void sweep_player_sockets(const std::filesystem::path& dir, std::filesystem::file_time_type now) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        std::string name = entry.path().filename().string();
        // Both ends of the name must match, because the temporary directory is shared with other
        // programs.
        if (!name.starts_with("qz-mpv-") || !name.ends_with(".sock")) continue;
        std::error_code e2;
        // Judges a link by itself and not by its target.
        auto status = std::filesystem::symlink_status(entry.path(), e2);
        if (e2) continue;
        // A directory of that name is not a socket left behind; leave it.
        if (std::filesystem::is_directory(status)) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
        // Converted to the file clock, because now uses that clock and its epoch may differ from
        // the system clock's.
        auto mtime = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
        // A time in the future gives no usable age, so the file stays.
        if (mtime > now) continue;
        // Strictly more than an hour: 3600 s stays, 3601 s goes. A failed removal is ignored and
        // the sweep goes on.
        if (now - mtime > std::chrono::seconds(3600)) std::filesystem::remove(entry.path(), e2);
    }
}

void sweep_stale_sockets() {
    auto now = std::filesystem::file_time_type::clock::now();
    // Sweeps the temporary directory as well as the private folder, but not twice when both are
    // the same path.
    sweep_player_sockets(core::paths::temp_dir(), now);
    // The player sockets themselves live in a private folder (the runtime directory).
    if (auto sockets = socket_dir(); sockets && *sockets != core::paths::temp_dir()) sweep_player_sockets(*sockets, now);
}

}  // namespace external_player
