/*
 * Finds a newer release through the feed and installs it. check() leaves the offer in the shared
 * PendingUpdateState slot and install() takes its copy from there, so a check has to come first.
 * install() makes its cheap tests, streams the package into a DownloadDir, verifies the finished
 * file and then hands it to the step for the installation's kind. The state's mutex is released
 * before each suspension. Failures travel up as text and get their error code in check() and
 * install().
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/test_settings.hpp"
#include "core/url.hpp"
#include "endpoints/endpoints.hpp"
#include "updater/minisign.hpp"
#include "updater/progress.hpp"

#ifndef PLIM_UPDATER_PUBKEY
#define PLIM_UPDATER_PUBKEY ""
#endif

namespace updater {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace http = core::http;

namespace {

core::CmdResult other(std::string_view detail) { return core::fail(core::cmd_error(core::code::other, detail)); }

std::string user_agent(const Config& c) { return "plim-tv-updater/" + c.current_version; }

http::Client& client_of(const Config& c) { return c.client ? *c.client : http::Client::shared(); }

// `what` opens the sentence, so callers pass a lower-case phrase: "the update check" gives "the
// update check timed out: ...".
std::string transfer_error(std::string_view what, const http::Error& e) {
    switch (e.kind) {
        case http::ErrorKind::timeout: return fmt::format("{} timed out: {}", what, e.message);
        case http::ErrorKind::too_large: return fmt::format("{} is too large: {}", what, e.message);
        default: return fmt::format("{} failed: {}", what, e.message);
    }
}

// A folder only we can enter: created 0700 when missing; an existing one must be ours, not a link.
core::Status private_dir(const fs::path& dir) {
    std::error_code ec;
    // The error code is ignored because a parent that could not be made shows up as a failing
    // mkdir on the next line.
    fs::create_directories(dir.parent_path(), ec);
    // EEXIST is let through; the lstat below decides whether what already stands there may be
    // used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR here, where
    // stat would accept it.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return core::fail(dir.string() + " is not a private folder of this user");
    // Any group or other permission bit triggers the chmod: 0755 & 0077 is 0055, so the mode is
    // tightened, while 0700 gives 0 and is left alone. The ownership test has to come first.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return core::fail(dir.string() + ": " + std::strerror(errno));
    return {};
}

// A download folder of its own, removed with everything in it when the install ends.
class DownloadDir {
public:
    static core::Result<DownloadDir> make(const fs::path& root) {
        // The root is checked before mkdtemp, so the random folder is created beneath a folder
        // that only this user can enter.
        if (auto st = private_dir(root); !st) return core::fail(st.error());
        std::string t = (root / "download-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so `t` holds the real path only after
        // this call.
        if (!::mkdtemp(t.data())) return core::fail(root.string() + ": " + std::strerror(errno));
        DownloadDir d;
        d.path_ = t;
        return d;
    }
    DownloadDir() = default;
    // The exchange leaves the source with an empty path. Without it, the destructor of the
    // moved-from object in make() could delete the folder just handed to the caller.
    DownloadDir(DownloadDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ~DownloadDir() {
        std::error_code ec;
        // An empty path marks a default-constructed or moved-from object that owns nothing. The
        // error-code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Streams the package into `file`, reporting progress.
boost::asio::awaitable<core::Status> download(const Update& update, const Config& config, const fs::path& file) {
    http::Request req;
    req.url = update.url;
    req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(config)}};
    req.follow_redirects = true;
    req.max_body = config.max_package;
    req.stall_timeout = config.stall;
    req.total_timeout = config.download_limit;
    auto transfer = client_of(config).start(std::move(req));
    auto head = co_await transfer->head();
    if (!head) co_return core::fail(transfer_error("the update download", head.error()));
    if (head->status < 200 || head->status > 299)
        co_return core::fail(fmt::format("the update download answered status {}", head->status));

    // The length is set only when the whole header value is a decimal number that fits. For
    // "12abc" parsing stops at the "a", so the length stays empty and progress runs without a
    // total.
    std::optional<std::uint64_t> length;
    if (auto v = head->header("Content-Length")) {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec == std::errc() && p == v->data() + v->size()) length = n;
    }
    // An announced length above the cap is refused before any file is created; one exactly at the
    // cap passes.
    if (length && *length > config.max_package)
        co_return core::fail(fmt::format("the update package is larger than {} bytes", config.max_package));

    // O_EXCL demands that the name is new, O_NOFOLLOW refuses a link, and O_CLOEXEC keeps the
    // descriptor out of programs executed later.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) co_return core::fail(file.string() + ": " + std::strerror(errno));
    // The coroutine can leave at several points below, so a destructor closes the descriptor on
    // each of them.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    DownloadProgress progress(length, [](json::value p) { core::events::emit("qz:updater-progress", std::move(p)); });
    for (;;) {
        auto chunk = co_await transfer->next();
        if (!chunk) co_return core::fail(transfer_error("the update download", chunk.error()));
        // An empty optional means the body has ended; an error has already been handled on the
        // line above.
        if (!*chunk) break;
        std::string_view bytes = (*chunk)->view();
        progress.piece(bytes.size());
        // write may take only part of the chunk: if it accepts 10000 of 16384 bytes, the remaining
        // 6384 go round again. An interrupted call has consumed nothing and is simply repeated.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) co_return core::fail(file.string() + ": " + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    progress.finished();
    // Some write errors surface only when the data is flushed, so success is reported only after
    // fsync.
    if (::fsync(fd) != 0) co_return core::fail(file.string() + ": " + std::strerror(errno));
    co_return core::Status{};
}

// The comparison uses parsed versions, so "v1.9.0" matches "1.9.0", and build metadata makes no
// difference. It runs before verify_file has looked at the package, so a match alone does not
// permit an install.
core::Status check_signed_version(const minisign::Signature& sig, const Update& update) {
    auto named = minisign::comment_field(sig.trusted_comment, "version");
    if (!named) return core::fail("the package signature names no version in its trusted comment");
    auto a = parse_version(*named), b = parse_version(update.version);
    if (!a || !b || compare(*a, *b) != 0)
        return core::fail(fmt::format("the package is signed as version {}, not the offered {}", *named, update.version));
    return {};
}

}  // namespace

std::shared_ptr<PendingUpdateState> make_state() { return std::make_shared<PendingUpdateState>(); }

Config default_config() {
    Config c;
    c.feed_url = endpoints::update_feed();
    c.public_key = PLIM_UPDATER_PUBKEY;
    c.current_version = std::string(core::paths::version);
    c.installation = detect_installation();
    if (auto key = core::test_settings::value("UPDATER_KEY")) c.public_key = *key;
    // Stand-ins for pkexec and the privileged step to hand the package to: a Debian installation.
    auto pkexec = core::test_settings::value("PKEXEC"), helper = core::test_settings::value("UPDATE_HELPER");
    if (pkexec && helper) {
        c.installation = {PackageKind::deb, {}, *helper};
        c.deb.pkexec = *pkexec;
    }
    // The platform depends on the installation's kind, so this has to follow the override above.
    c.platform = running_platform(bundle_type(c.installation.kind));
    // Without a cache folder the root stays empty; checks still work and install() refuses.
    if (auto cache = core::paths::cache_dir()) c.download_root = *cache / "updates";
    return c;
}

// Replies with null when nothing newer is offered, otherwise with the version, notes and date.
// `state` and `config` are references used after suspensions, so both must outlive the coroutine.
boost::asio::awaitable<core::CmdResult> check(PendingUpdateState& state, const Config& config) {
    auto current = parse_version(config.current_version);
    if (!current) co_return other("the running version is not a semantic version");
    std::string address = expand_feed_url(config.feed_url, config.current_version, config.platform);
    auto url = core::url::parse(address);
    if (!url) co_return other(url.error());
    // The scheme is tested on the expanded address, the same text that the request uses.
    if (url->scheme() != "https") co_return other("the update feed address must use https");

    http::Request req;
    req.url = address;
    req.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(config)}};
    req.follow_redirects = true;
    req.https_only = true;
    req.max_body = config.max_feed;
    req.stall_timeout = config.stall;
    req.total_timeout = config.feed_limit;
    auto transfer = client_of(config).start(std::move(req));
    auto head = co_await transfer->head();
    if (!head) co_return other(transfer_error("the update check", head.error()));
    std::string body;
    for (;;) {
        auto chunk = co_await transfer->next();
        if (!chunk) co_return other(transfer_error("the update check", chunk.error()));
        if (!*chunk) break;
        body += (*chunk)->view();
    }
    // The status is not judged here; read_feed gets it together with the body.
    auto offered = read_feed(head->status, body, *current, config.platform);
    if (!offered) co_return other(offered.error());

    json::value reply = nullptr;
    if (*offered) {
        const auto& u = **offered;
        // The reply is built before the offer is moved into the slot, because `u` refers into
        // `offered`.
        reply = json::object{{"version", u.version},
                             {"notes", u.notes ? json::value(*u.notes) : json::value(nullptr)},
                             {"pubDate", u.pub_date}};
    }
    {
        std::lock_guard lk(state.mu);
        // An empty result is stored too, so a check that finds nothing clears an earlier offer.
        state.pending = std::move(*offered);
    }
    co_return reply;
}

boost::asio::awaitable<core::CmdResult> install(PendingUpdateState& state, const Config& config) {
    std::optional<Update> update;
    {
        std::lock_guard lk(state.mu);
        // Copied rather than moved: a failed install leaves the offer in place and can be repeated
        // without a new check.
        update = state.pending;
    }
    if (!update) co_return other("no pending update; call updater_check first");
    if (config.installation.kind == PackageKind::none)
        co_return other("this installation cannot update itself; download the new version from the website");

    // Everything the verification needs is checked before a byte is downloaded.
    auto files = minisign::read_files(config.public_key, update->signature);
    if (!files) co_return other(files.error());
    // `key` and `sig` refer into `files`, which has to stay alive until verification is done.
    const auto& [key, sig] = *files;
    if (auto st = check_signed_version(sig, *update); !st) co_return other(st.error());
    if (!config.download_root) co_return other("no cache folder to download the update into");
    if (config.installation.kind == PackageKind::deb && !fs::is_regular_file(config.installation.helper))
        co_return other(fmt::format("the update installer {} is missing; reinstall Plim TV",
                                    config.installation.helper.string()));

    // `dir` lives until the coroutine ends, so the package is still there for the install step and
    // is removed on failure as well as success.
    auto dir = DownloadDir::make(*config.download_root);
    if (!dir) co_return other(dir.error());
    auto package = dir->path() / "package";
    if (auto st = co_await download(*update, config, package); !st) co_return other(st.error());

    // Reading a whole package would hold up the coroutine's executor, so it runs on the blocking
    // pool. The lambda may capture by reference because this frame waits for it.
    auto verified = co_await core::run_blocking(
        [&] { return minisign::verify_file(key, sig, package, config.max_package); });
    if (!verified) co_return other(verified.error());

    core::Status installed;
    if (config.installation.kind == PackageKind::appimage) {
        installed = co_await core::run_blocking([&] { return replace_appimage(config.installation.appimage, package); });
    } else {
        // Every kind except appimage ends up here; `none` was turned away at the start.
        installed = co_await install_deb(package, update->signature, config.installation.helper, config.deb);
    }
    if (!installed) co_return other(installed.error());

    {
        std::lock_guard lk(state.mu);
        state.pending.reset();
    }
    co_return json::value(nullptr);
}

boost::asio::awaitable<core::CmdResult> updater_check(PendingUpdateState& state) {
    auto config = default_config();
    // check() takes the configuration by reference, and this frame keeps it alive while awaiting;
    // a plain return of the awaitable would leave it dangling.
    co_return co_await check(state, config);
}

boost::asio::awaitable<core::CmdResult> updater_install(PendingUpdateState& state) {
    auto config = default_config();
    co_return co_await install(state, config);
}

}  // namespace updater
