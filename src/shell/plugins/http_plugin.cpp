#include <boost/json.hpp>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/args.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/notify.hpp"
#include "core/paths.hpp"
#include "core/private_file.hpp"
#include "core/runtime.hpp"
#include "core/token.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/http_wire.hpp"
#include "shell/scheme.hpp"
#include "shell/window.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;
namespace http = core::http;
namespace fs = std::filesystem;
using boost::asio::awaitable;

constexpr std::string_view log_target = "plim_tv::shell::http";
// Most body bytes one read hands the page; the rest waits for the next read.
constexpr std::size_t max_read_bytes = 256 * 1024;
// Body bytes read ahead of the page; beyond that the network is not read until the page catches up.
constexpr std::size_t read_ahead_bytes = 1024 * 1024;
// Where staged bodies are served to the main window's pages: "/__fetched/<token>".
constexpr std::string_view staged_route = "/__fetched/";

// Bodies written to files by fetch_stage_body, by token, until released. Process-wide: the
// scheme's route reads it on the main thread, the plugin's requests change it on the runtime.
struct StagedBodies {
    std::mutex mu;
    std::map<std::string, fs::path, std::less<>> files;  // guarded by mu
};
StagedBodies& staged_bodies() {
    static auto* s = new StagedBodies();  // lives until the process ends
    return *s;
}

std::optional<fs::path> staging_dir() {
    auto cache = core::paths::cache_dir();
    if (!cache) return std::nullopt;
    return *cache / "fetched";
}

// One page request from fetch to the end of its body. `mu` guards everything below it; the body
// is read ahead by one pump task and taken by the page's reads.
struct Fetch {
    Fetch(std::uint64_t id, http::Request r, std::string w) : rid(id), request(std::move(r)), window(std::move(w)) {}
    const std::uint64_t rid;
    http::Request request;
    const std::string window;

    std::mutex mu;
    std::shared_ptr<http::Transfer> transfer;
    bool cancelled = false;
    std::deque<core::Chunk> chunks;
    std::size_t offset = 0;  // bytes of chunks.front() already handed over
    std::size_t buffered = 0;
    bool done = false;
    std::optional<http::Error> error;
    core::Notify readable;  // a chunk, the end or an error arrived
    core::Notify room;      // the page took bytes
    fs::path staged;        // the body written to a file by fetch_stage_body, until released

    // Takes the next piece of body bytes (at most `most`), waiting for it; an empty answer means
    // the body has ended. Cancellation and network failures are the page's error text.
    awaitable<core::Result<std::string>> take(std::size_t most) {
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (!transfer) co_return core::fail(std::string("http: the request was not sent"));
                if (cancelled) co_return core::fail(http_wire::network_error({http::ErrorKind::cancelled, {}}));
                if (!chunks.empty() || done || error) break;
            }
            co_await readable.async_wait();
        }
        std::string bytes;
        std::optional<http::Error> failed;
        {
            std::lock_guard lock(mu);
            while (!chunks.empty() && bytes.size() < most) {
                std::string_view c = chunks.front().view().substr(offset);
                std::size_t n = std::min(c.size(), most - bytes.size());
                bytes.append(c.substr(0, n));
                offset += n;
                buffered -= n;
                if (offset == chunks.front().size()) {
                    chunks.pop_front();
                    offset = 0;
                }
            }
            // Bytes that arrived before a failure still reach the page; the failure comes next.
            if (bytes.empty() && error) failed = error;
        }
        room.notify_one();
        if (failed) co_return core::fail(http_wire::network_error(*failed));
        co_return bytes;
    }

    bool finished() {
        std::lock_guard lock(mu);
        return chunks.empty() && done;
    }

    void cancel() {
        std::shared_ptr<http::Transfer> t;
        {
            std::lock_guard lock(mu);
            if (cancelled) return;
            cancelled = true;
            t = transfer;
        }
        if (t) t->cancel();
        readable.notify_waiters();
        readable.notify_one();
        room.notify_one();
    }
};

// Reads the body ahead of the page, up to read_ahead_bytes.
awaitable<void> pump(std::shared_ptr<Fetch> f) {
    for (;;) {
        for (;;) {
            {
                std::lock_guard lock(f->mu);
                if (f->cancelled) co_return;
                if (f->buffered < read_ahead_bytes) break;
            }
            co_await f->room.async_wait();
        }
        auto next = co_await f->transfer->next();
        bool last = true;
        {
            // Waiters are woken outside the lock: a wake-up may resume the reader right here.
            std::lock_guard lock(f->mu);
            if (!next) {
                f->error = next.error();
            } else if (!*next) {
                f->done = true;
            } else {
                f->buffered += (*next)->size();
                f->chunks.push_back(std::move(**next));
                last = false;
            }
        }
        f->readable.notify_one();
        if (last) co_return;
    }
}

// "http": fetch for pages, not bound by their cross-origin rules. fetch registers a request and
// answers its id; fetch_send sends it and answers the final head; fetch_read_body hands the body in
// bounded reads; fetch_cancel and fetch_cancel_body drop the request and its transfer at once.
// Requests of a document end with it.
class HttpPlugin : public Plugin {
public:
    HttpPlugin() : Plugin("http") {
        // Asynchronous only to learn the calling window: its requests end with its document.
        on_async("fetch", [this](const core::Args& a, const std::string& window) -> awaitable<core::CmdResult> {
            co_return start(a, window);
        });
        on_async("fetch_send", [this](const core::Args& a, const std::string&) -> awaitable<core::CmdResult> {
            auto f = find(a);
            if (!f) co_return core::fail(f.error());
            std::shared_ptr<Fetch> fetch = std::move(*f);
            co_return co_await send(std::move(fetch));
        });
        on_async("fetch_read_body", [this](const core::Args& a, const std::string&) -> awaitable<core::CmdResult> {
            auto f = find(a);
            if (!f) co_return core::fail(f.error());
            std::shared_ptr<Fetch> fetch = std::move(*f);
            co_return co_await read(std::move(fetch));
        });
        on_async("fetch_stage_body", [this](const core::Args& a, const std::string&) -> awaitable<core::CmdResult> {
            auto f = find(a);
            if (!f) co_return core::fail(f.error());
            auto most = a.u64("maxBytes");
            if (!most) co_return core::fail(most.error());
            std::shared_ptr<Fetch> fetch = std::move(*f);
            co_return co_await stage(std::move(fetch), *most);
        });
        auto cancel = [this](const core::Args& a) -> core::CmdResult {
            auto rid = a.u64("rid");
            if (!rid) return core::fail(rid.error());
            if (auto f = take(*rid)) release(f);
            return json::value(nullptr);
        };
        on_sync("fetch_cancel", cancel);
        on_sync("fetch_cancel_body", cancel);
    }

    // The window's old document is gone, and with it every request it made.
    void document_started(Window& w) override {
        std::vector<std::shared_ptr<Fetch>> gone;
        {
            std::lock_guard lock(mu_);
            for (auto it = fetches_.begin(); it != fetches_.end();) {
                if (it->second->window == w.label()) {
                    gone.push_back(it->second);
                    it = fetches_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& f : gone) release(f);
    }

private:
    core::CmdResult start(const core::Args& a, const std::string& window) {
        const auto* config = a.object().if_contains("clientConfig");
        if (!config) return core::fail(a.error("clientConfig", "missing required key"));
        auto req = http_wire::read_request(*config);
        if (!req) return core::fail(req.error());
        std::lock_guard lock(mu_);
        std::uint64_t rid = next_rid_++;
        fetches_.emplace(rid, std::make_shared<Fetch>(rid, std::move(*req), window));
        return json::value(rid);
    }

    core::Result<std::shared_ptr<Fetch>> find(const core::Args& a) {
        auto rid = a.u64("rid");
        if (!rid) return core::fail(rid.error());
        std::lock_guard lock(mu_);
        auto it = fetches_.find(*rid);
        // Cancelled (by the page or with its document) or finished.
        if (it == fetches_.end()) return core::fail(http_wire::network_error({http::ErrorKind::cancelled, {}}));
        return it->second;
    }

    std::shared_ptr<Fetch> take(std::uint64_t rid) {
        std::lock_guard lock(mu_);
        auto it = fetches_.find(rid);
        if (it == fetches_.end()) return nullptr;
        auto f = it->second;
        fetches_.erase(it);
        return f;
    }

    awaitable<core::CmdResult> send(std::shared_ptr<Fetch> f) {
        {
            std::lock_guard lock(f->mu);
            if (f->transfer) co_return core::fail(std::string("http: the request was sent already"));
            if (f->cancelled) co_return core::fail(http_wire::network_error({http::ErrorKind::cancelled, {}}));
            f->transfer = http::Client::shared().start(f->request);
        }
        auto head = co_await f->transfer->head();
        if (!head) {
            take(f->rid);
            if (head.error().kind != http::ErrorKind::cancelled)
                core::log::info(log_target, "[http] request failed: {}", http_wire::network_error(head.error()));
            co_return core::fail(http_wire::network_error(head.error()));
        }
        core::spawn_detached(pump(f), "http body");
        json::array headers;
        for (const auto& h : head->headers)
            headers.push_back(json::array{json::string(http_wire::bytes_as_latin1(h.name)),
                                          json::string(http_wire::bytes_as_latin1(h.value))});
        co_return json::value(json::object{{"status", head->status},
                                           {"statusText", http_wire::reason_phrase(head->status)},
                                           {"url", head->url},
                                           {"headers", std::move(headers)},
                                           {"rid", f->rid}});
    }

    awaitable<core::CmdResult> read(std::shared_ptr<Fetch> f) {
        auto bytes = co_await f->take(max_read_bytes);
        if (!bytes) {
            take(f->rid);
            co_return core::fail(bytes.error());
        }
        bool finished = f->finished();
        if (finished) take(f->rid);
        co_return json::value(json::object{{"data", http_wire::base64_encode(*bytes)}, {"done", finished}});
    }

    // The rest of the body written to a private file, served to the window's pages at
    // "/__fetched/<token>" until the page releases it (fetch_cancel_body), the document ends or the
    // program starts again: a body of many megabytes never crosses the command channel.
    awaitable<core::CmdResult> stage(std::shared_ptr<Fetch> f, std::uint64_t max_bytes) {
        auto dir = staging_dir();
        std::error_code ec;
        if (!dir || (fs::create_directories(*dir, ec), ec)) {
            f->cancel();
            take(f->rid);
            co_return core::fail(core::cmd_error(core::code::other, dir ? ec.message() : "no cache directory"));
        }
        fs::permissions(*dir, fs::perms::owner_all, ec);
        std::string token = core::generate_token();
        fs::path file = *dir / token;
        auto failed = [&](std::string text) -> core::CmdResult {
            f->cancel();
            take(f->rid);
            std::error_code e;
            fs::remove(file, e);
            return core::fail(std::move(text));
        };
        core::PrivateFileWriter out;
        if (auto st = out.open(file); !st) co_return failed(core::cmd_error(core::code::other, st.error()));
        std::uint64_t total = 0;
        for (;;) {
            auto bytes = co_await f->take(read_ahead_bytes);
            if (!bytes) co_return failed(bytes.error());
            if (bytes->empty()) break;
            total += bytes->size();
            if (total > max_bytes)
                co_return failed(core::cmd_error(core::code::too_large, fmt::format("the body is larger than {} bytes", max_bytes)));
            if (auto st = out.append(*bytes); !st) co_return failed(core::cmd_error(core::code::other, st.error()));
        }
        if (auto st = out.flush(); !st) co_return failed(core::cmd_error(core::code::other, st.error()));
        {
            std::lock_guard lock(mu_);
            // Released meanwhile (cancelled, or its document ended): nothing may stay behind.
            if (!fetches_.contains(f->rid)) {
                fs::remove(file, ec);
                co_return core::fail(http_wire::network_error({http::ErrorKind::cancelled, {}}));
            }
            f->staged = file;
            auto& staged = staged_bodies();
            std::lock_guard files_lock(staged.mu);
            staged.files.emplace(token, file);
        }
        co_return json::value(json::object{{"url", std::string(staged_route) + token}, {"bytes", total}});
    }

    // A staged body goes with its request.
    void release(const std::shared_ptr<Fetch>& f) {
        f->cancel();
        fs::path file;
        {
            std::lock_guard lock(mu_);
            file = std::exchange(f->staged, {});
        }
        if (file.empty()) return;
        {
            auto& staged = staged_bodies();
            std::lock_guard lock(staged.mu);
            staged.files.erase(file.filename().string());
        }
        std::error_code ec;
        fs::remove(file, ec);
    }

    std::mutex mu_;
    std::map<std::uint64_t, std::shared_ptr<Fetch>> fetches_;  // guarded by mu_
    std::uint64_t next_rid_ = 1;                                // guarded by mu_
};
}  // namespace

std::optional<fs::path> staged_body(std::string_view token) {
    auto& staged = staged_bodies();
    std::lock_guard lock(staged.mu);
    auto it = staged.files.find(token);
    if (it == staged.files.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<Plugin> make_http() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Bodies staged by an earlier run of the program are of no use to anyone now.
        if (auto dir = staging_dir()) {
            std::error_code ec;
            fs::remove_all(*dir, ec);
        }
        add_file_route(std::string(staged_route), [](std::string_view token) -> FileAnswer {
            auto file = staged_body(token);
            if (!file) return {{}, 404};
            return {*file, 200, "application/octet-stream"};
        });
    });
    return std::make_unique<HttpPlugin>();
}

}  // namespace shell::plugins
