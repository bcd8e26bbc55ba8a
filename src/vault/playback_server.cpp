/*
 * Plays finished downloads to a local player over loopback HTTP. vault_play checks the container
 * and its index, obtains a server from playback_server, registers a session under a fresh token
 * and returns a URL holding that token. Each GET or HEAD on that URL reaches handle_stream, which
 * finds the session, reopens the container, turns the Range header into plaintext positions and
 * answers with a body that decrypts as it is sent. The route handlers pass their answers through
 * with_origin_headers, so error replies carry the same origin headers as streams. The current
 * server is shared through a slot under its own mutex.
 */
#include "vault/playback_server.hpp"

#include <fcntl.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "vault/clock.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/index.hpp"
#include "vault/io.hpp"
#include "vault/vault_dir.hpp"

namespace vault {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace lb = core::loopback;

namespace {

// Held just long enough to copy or replace the pointer, never across a co_await.
std::mutex slot_mu;
std::shared_ptr<Server> slot;  // guarded by slot_mu; replaced when the server stops answering

const std::vector<std::pair<std::string, std::string>> no_headers;

// Percent-decodes a path part; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> decode_part(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must lie inside the input: "%41" has size 3 and passes at i = 0, while "%4"
        // has size 2 and is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        int a = hex(s[i + 1]), b = hex(s[i + 2]);
        if (a < 0 || b < 0) return std::nullopt;
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
    }
    if (core::text::utf8_lossy(out) != out) return std::nullopt;
    return out;
}

lb::Reply empty(http::status status) {
    lb::Reply r;
    r.msg.result(status);
    r.msg.content_length(0);
    return r;
}

// Vary on every answer; the Access-Control headers only for the shell's own pages.
template <class Message>
void add_origin_headers(Message& msg, const lb::Request& req) {
    // The answer differs by Origin, so a cache must not reuse one made for another page, even when
    // no Access-Control header was added.
    msg.set(http::field::vary, "Origin");
    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) origin = std::string_view(it->value());
    if (auto allowed = allowed_origin(origin)) {
        msg.set(http::field::access_control_allow_origin, *allowed);
        msg.set(http::field::access_control_allow_methods, "GET, HEAD");
        msg.set(http::field::access_control_allow_headers, "Range");
        // A cross-origin page script can read Content-Range and Accept-Ranges only when they are
        // named here.
        msg.set(http::field::access_control_expose_headers, "Content-Length, Content-Range, Accept-Ranges");
    }
}

lb::Answer with_origin_headers(lb::Answer answer, const lb::Request& req) {
    if (auto* r = std::get_if<lb::Reply>(&answer))
        add_origin_headers(r->msg, req);
    else
        add_origin_headers(std::get<lb::Stream>(answer).head, req);
    return answer;
}

bool host_ok(const lb::Request& req, std::uint16_t port) {
    // A missing or repeated Host is refused before its value is looked at, so there is exactly one
    // value to judge.
    if (req.count(http::field::host) != 1) return false;
    return lb::host_allowed(std::string_view(req[http::field::host]), port);
}

lb::Options routes(std::shared_ptr<Server> server) {
    lb::Options o;
    o.log_target = std::string(log_target);
    o.log_tag = "[vault] playback ";  // "[vault] playback server exited: {}"
    auto stream = [server](lb::Exchange& ex) -> asio::awaitable<lb::Answer> {
        // Decoding comes first, so a malformed escape answers 400; the Host check for this route
        // is inside handle_stream.
        auto token = decode_part(ex.params["token"]);
        auto rest = decode_part(ex.params["rest"]);
        if (!token || !rest) co_return with_origin_headers(empty(http::status::bad_request), ex.request);
        co_return with_origin_headers(handle_stream(*server, ex.request, *token, *rest), ex.request);
    };
    // Fallback for what the stream route does not match: a wrong Host gets 403 whatever the
    // method, then GET and HEAD get 404 and other verbs 405.
    auto outside = [server](lb::Exchange& ex) -> asio::awaitable<lb::Answer> {
        if (!host_ok(ex.request, server->port))
            co_return with_origin_headers(lb::text_reply(http::status::forbidden, "forbidden"), ex.request);
        const bool served = ex.request.method() == http::verb::get || ex.request.method() == http::verb::head;
        co_return with_origin_headers(empty(served ? http::status::not_found : http::status::method_not_allowed),
                                      ex.request);
    };
    // The 204 itself grants nothing; a browser goes on only if the Access-Control headers were
    // added, which depends on the Origin.
    auto preflight = [](lb::Exchange& ex) -> asio::awaitable<lb::Answer> {
        co_return with_origin_headers(empty(http::status::no_content), ex.request);
    };
    // The Host rule is this server's own (its answers carry the origin headers too).
    for (auto verb : {http::verb::get, http::verb::head}) o.routes.push_back({verb, "/{token}/{*rest}", stream, false});
    o.routes.push_back({http::verb::options, "/{*any}", preflight, false});
    for (auto verb : {http::verb::get, http::verb::head, http::verb::post, http::verb::put, http::verb::delete_,
                      http::verb::patch})
        o.routes.push_back({verb, "/{*any}", outside, false});
    return o;
}

// Whether something accepts a connection on the port within 1 s.
asio::awaitable<bool> answers(std::uint16_t port) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket sock(ex);
    asio::steady_timer limit(ex, std::chrono::seconds(1));
    const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    // as_tuple turns errors into results, so a refused connect counts as finished and wins the
    // race at once. With exceptions instead, the || would go on waiting for the timer.
    auto connect = sock.async_connect(ep, asio::as_tuple(asio::use_awaitable));
    auto timeout = limit.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(connect) || std::move(timeout));
    // Index 1 means the timer ended first; the pending connect has then been cancelled.
    if (first.index() != 0) co_return false;
    auto [ec] = std::get<0>(first);
    boost::system::error_code ignored;
    sock.close(ignored);
    co_return !ec;
}

}  // namespace

// Checks run from cheap to costly: Host, session, index entry, then the file itself. Each failure
// is answered as a complete reply, because once the stream head is out the status can no longer
// change.
lb::Answer handle_stream(Server& server, const lb::Request& req, const std::string& token, const std::string& rest) {
    if (!host_ok(req, server.port)) return lb::text_reply(http::status::forbidden, "forbidden");
    // This also renews the idle limit (21,600,000 ms, or 6 hours), even if a later check refuses
    // the request. The session comes back as a copy, so no lock is held while streaming.
    auto session = server.sessions.touch(token, now_ms());
    if (!session) return lb::text_reply(http::status::not_found, "unknown session");

    std::uint64_t offset = 0, length = 0;
    // In a segmented download the rest of the path must be an index key, which gives the offset
    // and length within the container's plaintext. For a single file the name only picks the media
    // type.
    if (session->index) {
        auto it = session->index->entries.find(rest);
        if (it == session->index->entries.end()) return lb::text_reply(http::status::not_found, "not in this download");
        offset = it->second.first;
        length = it->second.second;
    }
    auto file = io::File::open(session->path, O_RDONLY);
    if (!file) return lb::text_reply(http::status::not_found, "gone");
    auto header = read_header(*file, server.device_key);
    if (!header) return lb::text_reply(http::status::forbidden, header.error());
    if (header->total == 0) return lb::text_reply(http::status::not_found, "still downloading");
    auto size = file->size();
    // The size must match exactly before a Content-Length is promised, so a cut or overlong
    // container is refused here rather than midway through the body.
    if (!size || *size != finished_size(header->total))
        return lb::text_reply(http::status::forbidden, "this download is damaged");
    if (!session->index) length = header->total;
    // Only an index entry can be empty here, since total is not 0. Returning now also keeps the
    // unsigned length - 1 below from wrapping around.
    if (length == 0) return empty(http::status::no_content);

    std::uint64_t start = 0, end = length - 1;
    // A Range value that is not plain text is ignored and the whole resource is sent; a readable
    // one that parse_range rejects gets 416 with the full length.
    if (auto it = req.find(http::field::range); it != req.end() && core::text::visible_ascii_or_tab(it->value())) {
        auto range = parse_range(std::string_view(it->value()), length);
        if (!range) {
            auto r = empty(http::status::range_not_satisfiable);
            r.msg.set(http::field::content_range, fmt::format("bytes */{}", length));
            return r;
        }
        std::tie(start, end) = *range;
    }

    lb::Stream s;
    // The status follows the resulting range, not the presence of the header: for 500 bytes,
    // "bytes=0-" gives 0 to 499 and answers 200, while "bytes=100-199" answers 206.
    s.head.result(start == 0 && end == length - 1 ? http::status::ok : http::status::partial_content);
    s.head.set(http::field::content_type, mime_for(rest));
    s.head.set(http::field::accept_ranges, "bytes");
    s.head.content_length(end - start + 1);
    s.head.set(http::field::content_range, fmt::format("bytes {}-{}/{}", start, end, length));
    // The range is relative to the entry, the body's positions to the container: an entry at
    // offset 1000 with range 100-199 reads 1100 to 1199. The content key may be wiped only after
    // this construction has used it.
    auto body = std::make_shared<DecryptingStream>(std::move(*file), header->content_key, offset + start, offset + end);
    wipe(header->content_key);
    // The closure owns the body, which keeps it and its open file alive for as long as the answer
    // can ask for blocks.
    s.next = [body] { return body->next(); };
    return s;
}

asio::awaitable<core::Result<std::shared_ptr<Server>>> playback_server(const Key& device_key) {
    std::shared_ptr<Server> current;
    {
        std::lock_guard lock(slot_mu);
        current = slot;
    }
    if (current) {
        if (co_await answers(current->port)) co_return current;
        core::log::warn(log_target, "[vault] the playback server stopped answering; starting another");
        current.reset();
    }
    auto server = std::make_shared<Server>();
    // The key passed in matters only for a new server; a reused one keeps the key it was started
    // with.
    server->device_key = device_key;
    // The routes hold the server; the server holds the stop signal's sender, never sent.
    auto started = lb::start(routes(server));
    if (!started) co_return core::fail(fmt::format("cannot start playback: {}", started.error()));
    server->port = started->port;
    server->keep = std::move(started->shutdown);
    {
        std::lock_guard lock(slot_mu);
        // Stored only after a successful start, so a failure leaves the slot unchanged and the
        // next call probes again. Sessions do not move to the new server, so tokens of the
        // replaced one are unknown to it.
        slot = server;
    }
    co_return server;
}

// Repeats much of handle_stream's checking up front, so that the page gets a reason as text
// instead of a player that fails on its first request.
asio::awaitable<core::CmdResult> vault_play(std::string id, std::string extension) {
    auto path = container_path(id);
    if (!path) co_return core::fail(path.error());
    if (!io::exists(*path)) co_return core::fail("this download is not on the device");
    auto key = device_key();
    if (!key) co_return core::fail(key.error());
    std::uint64_t total = 0;
    {
        auto file = io::File::open(*path, O_RDONLY);
        if (!file) co_return core::fail(file.error());
        auto header = read_header(*file, *key);
        if (!header) co_return core::fail(header.error());
        wipe(header->content_key);
        total = header->total;
        auto size = file->size();
        // A total of 0 means the download is still running, so there is no finished size to
        // compare with.
        if (total != 0 && (!size || *size != finished_size(total))) co_return core::fail("this download is damaged");
    }
    std::shared_ptr<const HlsIndex> index;
    // Without a readable index beside it, the container is treated as a single file.
    if (auto idx = read_index(io::with_extension(*path, "idx"), *key)) {
        if (!idx->complete) co_return core::fail("this download is not finished");
        index = std::make_shared<const HlsIndex>(std::move(*idx));
    }
    auto server = co_await playback_server(*key);
    if (!server) co_return core::fail(server.error());
    // Every call makes its own token and session, so playing the same download again does not
    // disturb a player already reading it.
    const std::string token = core::generate_token();
    (*server)->sessions.insert(token, Session{*path, index, 0}, now_ms());
    const std::string url =
        fmt::format("http://127.0.0.1:{}/{}/{}", (*server)->port, token, entry_name_for(index != nullptr, extension));
    co_return boost::json::value(boost::json::object{{"url", url}});
}

}  // namespace vault
