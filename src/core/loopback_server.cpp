#include "core/loopback_server.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <list>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace core::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A connection as the server sees it when stopping: its strand, its stream, whether it waits for a
// request. All fields but the strand are touched on that strand only.
struct Conn {
    // Members are initialised in declaration order, so `stream` must stay declared before
    // `strand`, which takes its executor from it.
    explicit Conn(tcp::socket s) : stream(std::move(s)), strand(stream.get_executor()) {}
    beast::tcp_stream stream;
    asio::any_io_executor strand;
    // True until a complete header block has arrived, so a head still trickling in counts as idle
    // too.
    bool idle = true;
    // Set by close_idle(). It also catches a session that has not begun its first read, where
    // cancelling the socket would have nothing to cancel.
    bool closing = false;
    // Emitted when the reader of a streaming answer has gone: ends the session's current wait.
    asio::cancellation_signal departed;
};

struct ServerState {
    Options opts;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> open_connections{0};
    std::mutex mu;  // guards conns
    // Weak, so the list keeps no connection open: a Conn goes away with its session.
    std::list<std::weak_ptr<Conn>> conns;
};

// Tries the routes in their listed order; the first that fits both path and method wins, and only
// then is `params` filled. `path_known` stays true when a pattern fitted but no method did, which
// lets session() answer 405 instead of 404. The pointer leads into the server's own route list,
// which does not change after start().
const Route* find_route(const ServerState& s, std::string_view path, http::verb method, bool& path_known,
                        Params& params) {
    path_known = false;
    for (const auto& r : s.opts.routes) {
        auto p = match_route(r.pattern, path);
        if (!p) continue;
        path_known = true;
        if (r.method == method) {
            params = std::move(*p);
            return &r;
        }
    }
    return nullptr;
}

// Looks at the method as well as the path, so an OPTIONS route that opts out does not lift the
// Host rule from a GET route with the same pattern.
bool route_skips_host_check(const ServerState& s, std::string_view path, http::verb method) {
    for (const auto& r : s.opts.routes)
        if (!r.host_check && r.method == method && match_route(r.pattern, path)) return true;
    return false;
}

// The length is set here because write_answer() does not call prepare_payload() for a HEAD
// request, whose answer would otherwise lack it.
Reply empty_reply(http::status st) {
    Reply r;
    r.msg.result(st);
    r.msg.content_length(0);
    return r;
}

// Reads until the end of a header block; its length including the blank line, and the deadline
// of the whole request: `timeout` after its first byte arrived. Waiting for that first byte (an idle
// keep-alive connection) is bounded by `timeout` too; after it, the head must be complete by the
// deadline however slowly its bytes trickle in.
asio::awaitable<std::pair<std::size_t, std::chrono::steady_clock::time_point>> read_header_block(
    beast::tcp_stream& stream, beast::flat_buffer& buf, std::size_t limit, std::chrono::milliseconds timeout) {
    // Unset until a first byte other than a leading blank line is seen; once set it is not moved,
    // so later reads can't extend it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        auto data = buf.data();
        std::string_view have(static_cast<const char*>(data.data()), data.size());
        // Blank lines before a request line are tolerated (RFC 9112).
        std::size_t lead = 0;
        while (lead + 1 < have.size() && have[lead] == '\r' && have[lead + 1] == '\n') lead += 2;
        if (lead) {
            // `have` still covers the dropped bytes after this, so the loop starts over with a
            // fresh view of the buffer.
            buf.consume(lead);
            continue;
        }
        if (!deadline && !have.empty()) deadline = std::chrono::steady_clock::now() + timeout;
        // The search covers the whole buffer each time, so an end mark split between two reads is
        // still found. For "GET / HTTP/1.1", "Host: a" and the blank line, the mark is at 14 + 2 +
        // 7 = 23 and the returned length is 27. The deadline is set by then, since a match needs a
        // non-empty buffer.
        std::size_t end = have.find("\r\n\r\n");
        if (end != std::string_view::npos) co_return std::pair{end + 4, *deadline};
        // Tested after the search, so a complete head is accepted here even when body bytes read
        // along with it bring the buffer past the limit.
        if (have.size() >= limit) throw boost::system::system_error(http::error::header_limit);
        if (deadline) stream.expires_at(*deadline);
        else stream.expires_after(timeout);
        // A read may bring in body bytes or the start of the next request. They stay in `buf`,
        // which the session keeps across requests. End of stream and an expired deadline throw,
        // which ends the session.
        std::size_t n = co_await stream.async_read_some(buf.prepare(4096), asio::use_awaitable);
        buf.commit(n);
    }
}

// Statuses whose answers never carry a body (RFC 9110 15.2, 15.3.5, 15.4.5).
bool bodiless(http::status st) {
    const unsigned code = static_cast<unsigned>(st);
    return (code >= 100 && code < 200) || code == 204 || code == 304;
}

// A 1xx or 204 answer carries neither Content-Length nor Transfer-Encoding (RFC 9110 8.6,
// RFC 9112 6.1); a 304 keeps a Content-Length its handler set, describing the resource.
template <class Fields>
void strip_payload_framing(http::status st, Fields& f) {
    if (st == http::status::not_modified) return;
    f.erase(http::field::content_length);
    f.erase(http::field::transfer_encoding);
}

// Watches a connection whose answer is streaming for the reader going away while the body source
// is silent: end of stream or an error on the socket cancels the session's current wait. Pipelined
// bytes of a next request end the watch (nothing more can be learnt without reading them).
class DepartureWatch {
public:
    explicit DepartureWatch(std::shared_ptr<Conn> conn) : state_(std::make_shared<State>(std::move(conn))) {}
    DepartureWatch(const DepartureWatch&) = delete;
    DepartureWatch& operator=(const DepartureWatch&) = delete;
    ~DepartureWatch() { stop(); }

    // Runs on the connection's strand, as do the wait's completions.
    void start() { look(state_); }
    // The flag is cleared before the wait is cancelled, so a completion that was already queued as
    // a success finds the watch inactive and does not look again.
    void stop() {
        if (!state_->active) return;
        state_->active = false;
        state_->wait_cancel.emit(asio::cancellation_type::all);
    }

private:
    // Shared with the pending wait's handler, which may still run after the DepartureWatch itself
    // is gone.
    struct State {
        explicit State(std::shared_ptr<Conn> c) : conn(std::move(c)) {}
        std::shared_ptr<Conn> conn;
        bool active = true;
        asio::cancellation_signal wait_cancel;
    };

    // Peeks at the socket without taking anything from it, then waits until it is readable and
    // peeks again. Readiness alone can't tell arriving bytes from end of stream; the peek can.
    static void look(const std::shared_ptr<State>& st) {
        if (!st->active) return;
        auto& sock = st->conn->stream.socket();
        char c;
        const ssize_t n = ::recv(sock.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return;
        // Zero means the peer has ended its sending side, which counts as leaving. EAGAIN,
        // EWOULDBLOCK and EINTR only mean that nothing is known yet, so the watch goes on waiting.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            st->active = false;
            st->conn->departed.emit(asio::cancellation_type::terminal);
            return;
        }
        sock.async_wait(tcp::socket::wait_read,
                        asio::bind_cancellation_slot(
                            st->wait_cancel.slot(),
                            asio::bind_executor(st->conn->strand, [st](boost::system::error_code ec) {
                                if (ec == asio::error::operation_aborted) return;
                                look(st);
                            })));
    }

    std::shared_ptr<State> state_;
};

// Pieces that are already there are sent together with the one awaited, up to this much.
constexpr std::size_t gather_bytes = 1024 * 1024;
// Whichever limit is reached first ends the gathering: 32 chunks of 1 KiB go out as one write of
// 32 KiB, far below gather_bytes.
constexpr std::size_t gather_pieces = 32;

// Sends a Reply in one go, or a Stream's head followed by its chunks until `next` gives nothing.
// `keep_alive` goes in as what the request allows and comes out as whether the connection can
// serve another one. Errors from the socket or the chunk source are thrown to session(), which
// closes the connection.
asio::awaitable<void> write_answer(const std::shared_ptr<Conn>& conn, const Request& req, Answer answer, bool& keep_alive) {
    auto& stream = conn->stream;
    // The request's deadline is still set on the stream and would otherwise cut off a long answer.
    stream.expires_never();
    if (auto* r = std::get_if<Reply>(&answer)) {
        r->msg.version(req.version());
        r->msg.keep_alive(keep_alive);
        const bool no_body = bodiless(r->msg.result());
        // prepare_payload() sets the length from the body held here. For HEAD it is left out, so a
        // length set by the handler is kept as it is.
        if (!no_body && req.method() != http::verb::head) r->msg.prepare_payload();
        if (no_body) {
            r->msg.body().clear();
            strip_payload_framing(r->msg.result(), r->msg);
        }
        if (no_body || req.method() == http::verb::head) {
            http::response_serializer<http::string_body> sr(r->msg);
            co_await http::async_write_header(stream, sr, asio::use_awaitable);
        } else {
            co_await http::async_write(stream, r->msg, asio::use_awaitable);
        }
        keep_alive = r->msg.keep_alive();
        co_return;
    }
    auto& s = std::get<Stream>(answer);
    s.head.version(req.version());
    const bool no_body = bodiless(s.head.result());
    if (no_body) {
        strip_payload_framing(s.head.result(), s.head);
    } else if (!s.head.has_content_length()) {
        if (req.version() >= 11) {
            s.head.chunked(true);
        } else {
            // Must come before the head is written, as the Connection header is derived from this
            // value.
            keep_alive = false;  // an HTTP/1.0 body without length ends with the connection
        }
    }
    s.head.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> sr(s.head);
    co_await http::async_write_header(stream, sr, asio::use_awaitable);
    // The handler's stream is dropped here without `next` being called.
    if (no_body || req.method() == http::verb::head) co_return;
    const bool chunked = s.head.chunked();
    DepartureWatch watch(conn);
    watch.start();
    std::vector<Chunk> batch;
    std::vector<asio::const_buffer> pieces;
    while (auto chunk = co_await s.next()) {
        batch.clear();
        std::size_t bytes = 0;
        if (!chunk->empty()) {
            bytes = chunk->size();
            batch.push_back(std::move(*chunk));
        }
        // Takes chunks that need no waiting. The size is tested before each one, so a batch can
        // pass the limit by its last chunk: at 900 KiB a further 300 KiB chunk is still taken,
        // making 1200 KiB.
        while (s.ready && bytes < gather_bytes && batch.size() < gather_pieces) {
            auto more = s.ready();
            if (!more) break;
            if (more->empty()) continue;
            bytes += more->size();
            batch.push_back(std::move(*more));
        }
        // In chunked coding a chunk of length zero marks the end of the body, so an empty batch
        // must not be written.
        if (batch.empty()) continue;
        pieces.clear();
        // These buffers point into the chunks in `batch`, which must stay untouched until the
        // write has finished.
        for (const auto& c : batch) pieces.push_back(c.buffer());
        if (chunked) co_await asio::async_write(stream, http::make_chunk(pieces), asio::use_awaitable);
        else co_await asio::async_write(stream, pieces, asio::use_awaitable);
    }
    watch.stop();
    if (chunked) co_await asio::async_write(stream, http::make_chunk_last(), asio::use_awaitable);
    keep_alive = s.head.keep_alive();
}

// Serves one connection, request after request, until keep-alive ends, the server stops or
// something throws. An exception from a handler also ends here, closing the connection without an
// error answer.
asio::awaitable<void> session(std::shared_ptr<ServerState> srv, std::shared_ptr<Conn> conn) {
    // Gives back the place that serve() counted before spawning this session, whichever way the
    // coroutine ends.
    struct Counted {
        std::atomic<std::size_t>& n;
        ~Counted() { --n; }
    } counted{srv->open_connections};
    beast::flat_buffer buf;
    auto& stream = conn->stream;
    try {
        for (;;) {
            conn->idle = true;
            // Runs on the strand with no suspension before the read is started, so the task posted
            // by close_idle() comes either before this test or when there is a wait to cancel.
            if (srv->stopping || conn->closing) break;
            auto [header_len, deadline] = co_await read_header_block(stream, buf, srv->opts.header_limit, srv->opts.header_timeout);
            conn->idle = false;
            auto first = buf.data();
            // Copied out before the parser consumes the buffer, because the Host rule works on the
            // raw bytes and not on parsed fields.
            std::string block(static_cast<const char*>(first.data()), header_len);
            std::optional<std::string> host;
            if (auto h = first_host(block)) host.emplace(*h);

            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(srv->opts.header_limit));
            parser.body_limit(srv->opts.body_limit);
            stream.expires_at(deadline);  // the body by the same deadline as the head
            co_await http::async_read(stream, buf, parser, asio::use_awaitable);
            const Request& req = parser.get();
            bool keep_alive = req.keep_alive();

            std::string_view target = req.target();
            // Routes are matched without the query: "/live/ab12?x=1" becomes "/live/ab12". Without
            // a '?', find() gives npos and the whole target is kept.
            std::string_view path = target.substr(0, target.find('?'));
            Answer answer;
            bool path_known = false;
            Params params;
            const Route* route = find_route(*srv, path, req.method(), path_known, params);
            const bool skip = route_skips_host_check(*srv, path, req.method());
            if (!skip && !host_allowed(host ? std::optional<std::string_view>(*host) : std::nullopt, srv->port)) {
                answer = text_reply(http::status::forbidden, "forbidden", srv->opts.refusal_headers);
            } else if (!route) {
                answer = empty_reply(path_known ? http::status::method_not_allowed : http::status::not_found);
            } else {
                Exchange ex{req, std::move(params), srv->port};
                answer = co_await route->handler(ex);
            }
            // A stop may have come while the handler ran. The answer is still sent, and the
            // connection closes after it.
            if (srv->stopping) keep_alive = false;
            co_await write_answer(conn, req, std::move(answer), keep_alive);
            if (!keep_alive) break;
        }
    } catch (const std::exception&) {
        // Expected endings: the peer left, a deadline passed, a bad request, a stream source failed.
    }
    // The error-code overloads matter here: this is outside the try block, and a socket the peer
    // has already dropped may report errors.
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
}

// Sweeps out ended connections on every accept, so the list does not grow with the number of
// connections ever served.
void track(ServerState& srv, const std::shared_ptr<Conn>& c) {
    std::lock_guard lk(srv.mu);
    for (auto it = srv.conns.begin(); it != srv.conns.end();) {
        if (it->expired()) it = srv.conns.erase(it);
        else ++it;
    }
    srv.conns.push_back(c);
}

void close_idle(ServerState& srv) {
    // Strong references are collected under the lock and used after it, so each Conn lives until
    // its posted task has run.
    std::vector<std::shared_ptr<Conn>> live;
    {
        std::lock_guard lk(srv.mu);
        for (auto& w : srv.conns)
            if (auto c = w.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) {
        // `idle`, `closing` and the socket belong to the connection's strand, so they are touched
        // in a task posted there. Cancelling makes an idle session's read throw; a busy session
        // finishes its answer and then leaves its loop.
        asio::post(c->strand, [c] {
            c->closing = true;
            if (c->idle) {
                boost::system::error_code ec;
                c->stream.socket().cancel(ec);
            }
        });
    }
}

// Accepts until the server stops or an error comes that waiting won't cure. Sessions are detached,
// so they go on after this loop has ended.
asio::awaitable<void> serve(std::shared_ptr<ServerState> srv, std::shared_ptr<tcp::acceptor> acceptor) {
    auto ex = Runtime::get().executor();
    for (;;) {
        // Each accepted socket gets a new strand as its executor; Conn then uses that strand for
        // the session, the watch and the stop task.
        auto [ec, sock] = co_await acceptor->async_accept(asio::make_strand(ex), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (srv->stopping || ec == asio::error::operation_aborted) break;
            if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory || ec.value() == ENFILE) {
                // These errors concern a shortage of resources or a single lost connection.
                // Without the pause, a lasting shortage of descriptors would make accept fail
                // again at once and spin the loop.
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
                co_await t.async_wait(asio::use_awaitable);
                continue;
            }
            log::warn(srv->opts.log_target, "{}server exited: {}", srv->opts.log_tag, ec.message());
            break;
        }
        // Answers are written as they come (head, then body pieces): without this, Nagle's rule holds a
        // short last piece until the peer's delayed ACK, up to 40 ms on loopback.
        // Past the cap a new connection is closed at once; those already open are served on.
        if (srv->open_connections.load() >= srv->opts.max_connections) {
            boost::system::error_code ignored;
            sock.close(ignored);
            continue;
        }
        // Counted before the session is spawned, so the next accept already sees this connection
        // even if its coroutine has not started to run.
        ++srv->open_connections;
        boost::system::error_code nd;
        sock.set_option(tcp::no_delay(true), nd);
        auto conn = std::make_shared<Conn>(std::move(sock));
        track(*srv, conn);
        // Ties the signal in Conn to the session coroutine: when DepartureWatch emits it, the
        // operation being awaited is cancelled and throws inside write_answer().
        auto departed = conn->departed.slot();
        asio::co_spawn(conn->strand, session(srv, conn), asio::bind_cancellation_slot(departed, asio::detached));
    }
}

}  // namespace

// Starts at the first line break, so the request line is never taken for a field, and stops at the
// blank line. The name is compared without regard to case and needs its colon right after it. The
// returned view points into `block`, and trailing blanks stay part of the value.
std::optional<std::string_view> first_host(std::string_view block) {
    std::size_t pos = block.find("\r\n");
    while (pos != std::string_view::npos && pos + 2 < block.size()) {
        std::size_t start = pos + 2;
        std::size_t end = block.find("\r\n", start);
        std::string_view line = block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.empty()) break;
        if (line.size() >= 5 && lower(line[0]) == 'h' && lower(line[1]) == 'o' && lower(line[2]) == 's' &&
            lower(line[3]) == 't' && line[4] == ':') {
            std::string_view v = line.substr(5);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            return v;
        }
        pos = end;
    }
    return std::nullopt;
}

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
    if (!host) return false;
    return *host == "127.0.0.1:" + std::to_string(port);
}

// Walks pattern and path side by side: literal characters must be equal, and {name} takes the text
// up to the next slash. "/live/{session_id}" on "/live/ab12" captures "ab12". The pattern must
// close every brace it opens.
std::optional<Params> match_route(std::string_view pattern, std::string_view path) {
    Params out;
    std::size_t pi = 0, si = 0;
    while (pi < pattern.size()) {
        if (pattern[pi] == '{') {
            std::size_t close = pattern.find('}', pi);
            std::string_view name = pattern.substr(pi + 1, close - pi - 1);
            // A {*name} takes all that is left, slashes included, and ends the match, so pattern
            // text after it is ignored. "/{token}/{*rest}" on "/t1/a/b.ts" gives "t1" and
            // "a/b.ts"; on "/t1/" the rest is empty.
            if (!name.empty() && name.front() == '*') {
                out.emplace(std::string(name.substr(1)), std::string(path.substr(si)));
                return out;
            }
            std::size_t end = path.find('/', si);
            if (end == std::string_view::npos) end = path.size();
            // An ordinary capture can't be empty: "/live/" does not match "/live/{session_id}".
            if (end == si) return std::nullopt;
            out.emplace(std::string(name), std::string(path.substr(si, end - si)));
            si = end;
            pi = close + 1;
        } else {
            if (si >= path.size() || path[si] != pattern[pi]) return std::nullopt;
            ++si;
            ++pi;
        }
    }
    // Path left over means no match, as with "/live/ab12/x", where the capture stops at the slash.
    if (si != path.size()) return std::nullopt;
    return out;
}

Reply text_reply(http::status status, std::string_view body, const std::vector<std::pair<std::string, std::string>>& headers) {
    Reply r;
    r.msg.result(status);
    r.msg.set(http::field::content_type, "text/plain; charset=utf-8");
    // insert() adds a field even when its name is already present, so a header listed twice is
    // sent twice.
    for (const auto& [k, v] : headers) r.msg.insert(k, v);
    r.msg.body() = std::string(body);
    return r;
}

Result<Started> start(Options options) {
    auto ex = Runtime::get().executor();
    auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(ex));
    boost::system::error_code ec;
    // Port 0 lets the system choose. The real port is read back from the acceptor below, since the
    // Host rule compares against it.
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec.message());
    auto local = acceptor->local_endpoint(ec);
    if (ec) return fail(ec.message());

    auto srv = std::make_shared<ServerState>();
    srv->opts = std::move(options);
    srv->port = local.port();
    auto [tx, rx] = make_signal();
    // The accept loop and the stop watcher share the acceptor's strand, so they never use the
    // acceptor at the same time.
    asio::co_spawn(acceptor->get_executor(), serve(srv, acceptor), asio::detached);
    // The stop watcher: on the signal (or its sender dropped), stop accepting and close idle links.
    asio::co_spawn(
        acceptor->get_executor(),
        [srv, acceptor, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            co_await rx.async_wait();
            // Set before the acceptor is closed, so that the accept loop takes the resulting error
            // for a stop and ends without a warning.
            srv->stopping = true;
            boost::system::error_code ignored;
            acceptor->close(ignored);
            close_idle(*srv);
        },
        asio::detached);
    return Started{srv->port, std::move(tx)};
}

// `start_fn` runs without the lock, so two callers may both start a server; the second check keeps
// the handle stored first. A failed start leaves the slot empty, and the next call tries again.
Result<std::uint16_t> ServerSlot::ensure(const std::function<Result<Started>()>& start_fn) {
    {
        std::lock_guard lk(mu_);
        if (handle_) return handle_->port;
    }
    auto started = start_fn();
    if (!started) return fail(started.error());
    std::lock_guard lk(mu_);
    if (handle_) {
        started->shutdown.send(Signal{});
        return handle_->port;
    }
    // The slot must hold on to the sender, because dropping it would stop the server.
    handle_.emplace(Handle{std::move(started->shutdown), started->port});
    return handle_->port;
}

// Only reports a stored port and never starts a server.
std::optional<std::uint16_t> ServerSlot::port() const {
    std::lock_guard lk(mu_);
    if (!handle_) return std::nullopt;
    return handle_->port;
}

}  // namespace core::loopback
