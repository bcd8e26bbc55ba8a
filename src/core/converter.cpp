/*
 * Finds ffmpeg programs and decides whether they can serve, by running them and reading what they
 * print. remux_candidates() gathers paths in order of preference, and probe_remux_candidate()
 * accepts one when its demuxer and decoder listings both pass. A child is run in two ways:
 * probe_version_blocking() polls and sleeps on the calling thread, while probe_listing() is a
 * coroutine that races the output against a timer. Failures to start or finish travel as command
 * error strings; the listing tests are plain text searches.
 */
#include "core/converter.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/child.hpp"
#include "core/command.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace core::converter {

namespace asio = boost::asio;

std::optional<std::string> normalize_custom_path(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto t = text::trim_unicode_space(*path);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Takes the directory of the running program from the /proc link: /opt/app/bin/main gives a path
// in /opt/app/bin. The file is not tested for existence, so a caller learns of its absence when
// starting it.
std::optional<std::string> bundled_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return text::utf8_lossy((exe.parent_path() / kBundledName).string());
}

namespace {
std::string read_to_end(std::optional<Child::Pipe>& p) {
    std::string out;
    if (!p) return out;
    boost::system::error_code ec;
    // The end of the stream arrives as an error code too, so `ec` is ignored and whatever was read
    // before it is kept.
    asio::read(*p, asio::dynamic_buffer(out), ec);
    return out;
}

// The first line of `out`, CR before LF dropped, white space trimmed.
std::string first_line(std::string_view out) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(text::trim_unicode_space(line));
}
}  // namespace

bool is_ffmpeg_banner(std::string_view line) {
    constexpr std::string_view banner = "ffmpeg version ";
    // The banner's 15 bytes include the closing space, so a bare "ffmpeg version" of 14 bytes
    // fails here.
    if (line.size() < banner.size()) return false;
    for (std::size_t i = 0; i < banner.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != banner[i]) return false;
    }
    return true;
}

Result<std::string> probe_version_blocking(const std::string& path, std::chrono::milliseconds limit,
                                           std::chrono::milliseconds poll) {
    SpawnSpec spec;
    spec.program = path;
    spec.args = {"-version"};
    spec.out = Stdio::pipe;
    spec.err = Stdio::pipe;
    auto child = Child::spawn(spec, Runtime::get().executor());
    if (!child) return fail(os_error(child.error()));
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        auto st = child->try_wait();
        if (!st) return fail(os_error(st.error()));
        // An empty optional means the child is still running. The exit status is not judged; the
        // banner test below decides.
        if (*st) break;
        // Tested after try_wait(), so a child that exits during the last sleep still counts. With
        // the defaults of 2000 ms and 25 ms this allows about 80 polls.
        if (std::chrono::steady_clock::now() - started >= limit) {
            child->kill();
            // Releasing the child hands it to the reaper.
            return fail(cmd_error(code::timeout, path + " did not exit within " + std::to_string(limit.count()) + "ms"));
        }
        std::this_thread::sleep_for(poll);
    }
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    std::string stdout_text = read_to_end(out);
    (void)read_to_end(err);
    std::string line = first_line(text::utf8_lossy(stdout_text));
    if (line.empty()) return fail(cmd_error(code::other, "ffmpeg -version produced no output"));
    if (!is_ffmpeg_banner(line)) {
        constexpr std::size_t shown = 60;
        // The cut at 60 bytes can split a UTF-8 character, which utf8_lossy() then makes valid
        // again. A line of exactly 60 bytes is shown whole.
        std::string head = line.size() > shown ? text::utf8_lossy(line.substr(0, shown)) + "…" : line;
        return fail(cmd_error(code::other, "not ffmpeg: -version answered \"" + head + "\""));
    }
    return line;
}

std::vector<std::string> path_candidates(std::optional<std::string_view> path_env) {
    std::vector<std::string> out;
    if (!path_env) return out;
    std::string_view rest = *path_env;
    for (;;) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        std::filesystem::path p = std::filesystem::path(std::string(entry)) / "ffmpeg";
        struct stat st {};
        // Execute permission is not checked, so a candidate may still fail to start.
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(text::utf8_lossy(p.string()));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::vector<std::string> remux_candidates() {
    std::vector<std::string> out;
    auto add = [&](std::string s) {
        // Keeps the first of equal paths, and with it the order of preference: a PATH of /a:/b:/a
        // with ffmpeg in both adds /a/ffmpeg and /b/ffmpeg once each, ahead of the bare name.
        for (const auto& o : out)
            if (o == s) return;
        out.push_back(std::move(s));
    };
    if (auto b = bundled_path()) add(*b);
    const char* env = std::getenv("PATH");
    for (auto& c : path_candidates(env ? std::optional<std::string_view>(env) : std::nullopt)) add(std::move(c));
    add("ffmpeg");
    return out;
}

namespace {
asio::awaitable<std::string> drain(Child::Pipe p) {
    std::string out;
    char buf[8192];
    for (;;) {
        auto [ec, n] = co_await p.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Bytes are appended before `ec` is looked at, since a read may report both; the end of
        // the stream is an error as well and is the normal way out.
        out.append(buf, n);
        if (ec) co_return out;
    }
}

asio::awaitable<Result<std::string>> listing_on_strand(std::string path, std::string option, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    SpawnSpec spec;
    spec.program = path;
    spec.args = {"-hide_banner", option};
    spec.out = Stdio::pipe;
    spec.err = Stdio::pipe;
    auto child = Child::spawn(spec, ex);
    if (!child) co_return fail(os_error(child.error()));
    asio::steady_timer timer(ex, limit);
    auto out = std::move(*child->take_stdout());
    auto err = std::move(*child->take_stderr());
    // Both pipes are drained while waiting for the exit, because a child blocks once a pipe it
    // writes to is full. The timer is the second alternative, hence index 1 for a timeout;
    // whichever side loses is cancelled.
    auto r = co_await ((drain(std::move(out)) && drain(std::move(err)) && child->wait()) ||
                       timer.async_wait(asio::use_awaitable));
    if (r.index() == 1) co_return fail(cmd_error(code::timeout, path + " did not exit within " + std::to_string(limit.count()) + "ms"));
    auto& [stdout_text, stderr_text, status] = std::get<0>(r);
    if (!status) co_return fail(os_error(status.error()));
    co_return text::utf8_lossy(stdout_text);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// co_spawn needs a default-constructible result.
asio::awaitable<std::optional<Result<std::string>>> as_optional(asio::awaitable<Result<std::string>> a) {
    co_return co_await std::move(a);
}
}  // namespace

asio::awaitable<Result<std::string>> probe_listing(std::string path, std::string option, std::chrono::milliseconds limit) {
    // Its own strand: the racing waits below must not run on two threads at once.
    auto r = co_await asio::co_spawn(asio::make_strand(Runtime::get().executor()),
                                     as_optional(listing_on_strand(std::move(path), std::move(option), limit)),
                                     asio::use_awaitable);
    co_return std::move(*r);
}

bool demuxers_support_matroska_and_mov(std::string_view listing) {
    std::string l;
    l.reserve(listing.size());
    for (char c : listing) l += lower(c);
    // A plain substring is enough: a line with "mov,mp4,m4a" counts for mov.
    return l.find("matroska") != std::string::npos && l.find("mov") != std::string::npos;
}

bool decoders_support_video_timestamp_inference(std::string_view listing) {
    auto has = [&](std::string_view name) {
        std::size_t pos = 0;
        // `pos` may equal the size after a final line feed; substr() then gives an empty line and
        // the loop ends.
        while (pos <= listing.size()) {
            auto nl = listing.find('\n', pos);
            std::string_view line = listing.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // second run of non-blank characters
            std::size_t i = 0;
            auto skip_ws = [&] { while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i; };
            auto word = [&] {
                std::size_t s = i;
                while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
                return line.substr(s, i - s);
            };
            skip_ws();
            word();
            skip_ws();
            std::string_view second = word();
            // Comparing the whole word keeps longer names out: in "V....D h264" the second word
            // matches, while "h264_v4l2m2m" has 12 characters against 4.
            if (second.size() == name.size()) {
                bool eq = true;
                for (std::size_t k = 0; k < name.size(); ++k)
                    if (lower(second[k]) != name[k]) eq = false;
                if (eq) return true;
            }
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        return false;
    };
    return has("h264") && has("hevc");
}

// Runs the listings one after the other and skips the second when the first fails. Each has its
// own limit of 10 seconds by default, so the two together may take nearly 20. Errors are folded
// into the empty result.
asio::awaitable<std::optional<std::string>> probe_remux_candidate(std::string path) {
    auto demuxers = co_await probe_listing(path, "-demuxers");
    if (!demuxers || !demuxers_support_matroska_and_mov(*demuxers)) co_return std::nullopt;
    auto decoders = co_await probe_listing(path, "-decoders");
    if (!decoders || !decoders_support_video_timestamp_inference(*decoders)) co_return std::nullopt;
    co_return path;
}

}  // namespace core::converter
