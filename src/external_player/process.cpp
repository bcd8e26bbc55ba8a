/*
 * Runs player programs in two ways: a probe that captures output under a time limit, and a launch
 * that returns at once while a detached coroutine waits for the exit. Both put the path and
 * arguments through the same check before anything is spawned. A probe keeps its pipe reads, exit
 * wait and timer on one strand, and whichever comes first, all of the work or the timer, decides
 * the result. A launch shares one ExitWatch between the returned Launched and the reaping
 * coroutine, which is how its holder learns that the player has ended.
 */
#include "external_player/process.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/command.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "external_player/validate_arg.hpp"

namespace external_player {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Applies to each stream separately, so one probe keeps at most 128 KiB of raw output.
constexpr std::size_t output_cap = 64 * 1024;

// The path needs its own test for emptiness because validate_arg lets an empty value pass; empty
// arguments are therefore accepted. The first bad value ends the check.
core::Status check_path_and_args(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return core::fail(core::cmd_error(core::code::not_found, "player path is empty"));
    if (auto e = validate_arg(path, "path")) return core::fail(*e);
    for (const auto& a : args)
        if (auto e = validate_arg(a, "arg")) return core::fail(*e);
    return {};
}

// Reads a pipe to its end, keeping the first `output_cap` bytes.
asio::awaitable<void> read_all(core::Child::Pipe pipe, std::shared_ptr<std::string> out) {
    char buf[4096];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Bytes beyond the cap are still read and then dropped: left in the pipe they would fill
        // it, and the child would block on its write and not exit. With 65000 bytes kept and 4096
        // just read, 536 more are appended.
        if (n && out->size() < output_cap) out->append(buf, std::min(n, output_cap - out->size()));
        // End of file is reported as an error too, so an error is the normal way out. The test
        // comes after the append because a read may deliver bytes together with an error.
        if (ec) co_return;
    }
}

// Without a line feed, find gives npos and substr keeps the whole text. "abc\r\ndef" gives "abc".
std::string first_line_trimmed(const std::string& text) {
    auto line = std::string_view(text).substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(core::text::trim_unicode_space(line));
}

// Must run on a strand, since the awaited operations below share its executor and cancel one
// another.
asio::awaitable<core::Result<std::string>> detect_on_strand(std::string path, std::vector<std::string> args,
                                                            std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    auto child = core::Child::spawn({path, args, core::Stdio::null, core::Stdio::pipe, core::Stdio::pipe, true}, ex);
    if (!child) co_return core::fail(core::os_error(child.error()));
    auto out = std::make_shared<std::string>(), err = std::make_shared<std::string>();
    asio::steady_timer timer(ex, limit);
    // Every operand is named first: GCC 12 destroys temporaries of a co_await expression twice.
    auto read_out = read_all(std::move(*child->take_stdout()), out);
    auto read_err = read_all(std::move(*child->take_stderr()), err);
    auto exited = child->wait();
    auto expired = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The left side completes only when both pipes have reached their end and the process has
    // exited, so a descendant that keeps a pipe open can use up the limit even after the child
    // itself is gone.
    auto outcome = co_await ((std::move(read_out) && std::move(read_err) && std::move(exited)) || std::move(expired));
    // Index 1 is the timer's side of the race; index 0 holds the exit wait's result, as the two
    // reads return void.
    if (outcome.index() == 1) {
        child->kill();  // releasing the Child reaps it
        co_return core::fail(core::cmd_error(core::code::timeout,
                                             fmt::format("{} did not exit within {}ms", path, limit.count())));
    }
    auto& waited = std::get<0>(outcome);
    if (!waited) co_return core::fail(core::cmd_error(core::code::other, std::strerror(waited.error())));
    std::string text = core::text::utf8_lossy(*out);
    if (core::text::trim_unicode_space(text).empty()) text = core::text::utf8_lossy(*err);
    co_return first_line_trimmed(text);
}

// The child is taken by value, so the coroutine's frame owns it until the wait is over.
asio::awaitable<void> reap(core::Child child, std::shared_ptr<ExitWatch> watch) {
    auto status = co_await child.wait();
    {
        std::lock_guard lk(watch->mu);
        if (status) watch->status = *status;
    }
    // Set after the status is stored, so whoever sees true finds the status already in place. It
    // is also set when the wait failed, and then the status stays empty.
    watch->ended = true;
}

}  // namespace

asio::awaitable<core::Result<std::string>> spawn_detect(std::string path, std::vector<std::string> args,
                                                        std::chrono::milliseconds limit) {
    if (auto st = check_path_and_args(path, args); !st) co_return core::fail(st.error());
    // Added only when the caller has not passed it, so it is not given twice.
    if (std::find(args.begin(), args.end(), "--version") == args.end()) args.push_back("--version");
    // The race of reads, exit and timer cancels the losers, which needs one strand.
    auto strand = asio::make_strand(core::Runtime::get().executor());
    // The lambda captures nothing and takes its values as parameters, which are moved into the
    // coroutine's frame and so stay valid while it is suspended. Its one co_return always fills
    // the optional, and an exception is rethrown by the co_await, so the dereference at the end
    // has a value.
    auto wrapped = [](std::string p, std::vector<std::string> a,
                      std::chrono::milliseconds l) -> asio::awaitable<std::optional<core::Result<std::string>>> {
        co_return co_await detect_on_strand(std::move(p), std::move(a), l);
    };
    auto task = wrapped(std::move(path), std::move(args), limit);
    auto r = co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    co_return std::move(*r);
}

// Nothing is started: a successful stat, which follows symbolic links, is all that is asked of the
// path.
core::Result<std::string> check_path_exists(const std::string& path) {
    if (auto st = check_path_and_args(path, {}); !st) return core::fail(st.error());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return core::fail(core::cmd_error(core::code::not_found, "no file at " + path));
    return std::string("(path verified)");
}

// Testing for the file first lets a missing one be answered as not_found instead of as the
// operating system's error from the spawn.
core::Result<Launched> spawn_launch_inner(const std::string& path, const std::vector<std::string>& args) {
    if (auto st = check_path_and_args(path, args); !st) return core::fail(st.error());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return core::fail(core::cmd_error(core::code::not_found, "no file at " + path));
    // A path without a slash names the file in the working directory, not a search-path program.
    std::string program = path.find('/') == std::string::npos ? "./" + path : path;
    // The player is the system's: none of this bundle's library paths.
    auto child = core::Child::spawn({program, args, core::Stdio::null, core::Stdio::null, core::Stdio::null, true},
                                    core::Runtime::get().executor());
    if (!child) return core::fail(core::os_error(child.error()));
    // The pid has to be read before the child is moved into the reaper on the next line.
    Launched l{static_cast<std::uint32_t>(child->pid()), std::make_shared<ExitWatch>()};
    core::spawn_detached(reap(std::move(*child), l.exit), "external player reaper");
    return l;
}

// Pid 0 is refused because kill would then address the caller's own process group and succeed.
bool signal0(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace external_player
