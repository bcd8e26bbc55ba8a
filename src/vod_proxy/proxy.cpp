/*
 * Relays registered films over one loopback server and reports their subtitle cues on the side. A
 * registration starts the server if none runs, puts a session in the shared table under a random
 * token, starts the head parse and answers with an address holding that token. A request for the
 * address looks the session up, opens an upstream transfer and streams its body through a Body,
 * whose tee sees each chunk before the player does. Requests hold their session by shared pointer,
 * so eviction or unregistration only stops new requests from finding it.
 */
#include "vod_proxy/proxy.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <stdexcept>

#include "core/command.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "core/url.hpp"
#include "vod_proxy/tee.hpp"

namespace vod_proxy {

namespace http = boost::beast::http;
using core::loopback::Answer;

namespace {

constexpr std::string_view log_target = "plim_tv::vod_proxy";
// The upstream headers the player gets, in this order; every other one is dropped.
constexpr std::string_view passed_headers[] = {"content-type", "content-length", "content-range", "accept-ranges"};
// What one response keeps while it streams. The tee's state is this response's own, while the
// session's cue record is shared with its other responses.
struct Body {
    std::shared_ptr<core::http::Transfer> transfer;
    std::shared_ptr<VodSession> session;
    std::shared_ptr<VodProxyEvents> events;
    TeeState tee;
    // The response is over (ended or left): cues held for the event budget go now.
    ~Body() { emit_cues(*session, *events, {}, true); }
};

// Every chunk passes the tee on its way out, unchanged.
void inspect(Body& body, const core::Chunk& chunk) {
    const auto view = chunk.view();
    auto cues = body.tee.process({reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
    emit_cues(*body.session, *body.events, std::move(cues));
}

// An empty optional ends the response normally; an exception reports a body that broke off. The
// shared pointer is taken by value so that the Body outlives the wait.
boost::asio::awaitable<std::optional<core::Chunk>> next_chunk(std::shared_ptr<Body> body) {
    auto item = co_await body->transfer->next();
    // An upstream body error cuts the connection to the player.
    if (!item) throw std::runtime_error("upstream body failed: " + item.error().message);
    if (!*item) co_return std::nullopt;
    inspect(*body, **item);
    co_return std::move(**item);
}

// A chunk that has arrived already: the server sends it in the same write as the one before.
std::optional<core::Chunk> ready_chunk(Body& body) {
    // Chunks taken here must pass inspect as well, or the tee would miss bytes between two chunks
    // of next_chunk.
    auto chunk = body.transfer->try_next();
    if (chunk) inspect(body, *chunk);
    return chunk;
}

core::Result<ServerHandle> start_server(std::shared_ptr<VodProxyEvents> events, std::shared_ptr<SessionTable> sessions) {
    auto client = std::make_shared<core::http::Client>(core::Runtime::get().executor(), core::http::default_options());
    auto state = std::make_shared<ServerState>(ServerState{std::move(events), std::move(sessions), client});
    core::loopback::Options opts;
    for (auto verb : {http::verb::get, http::verb::head}) {
        opts.routes.push_back({verb, "/{token}/{*rest}",
                               [state](core::loopback::Exchange& ex) { return handle_stream(state, ex); }});
    }
    opts.log_target = std::string(log_target);
    opts.log_tag = "[vod-proxy] ";
    auto started = core::loopback::start(std::move(opts));
    if (!started) return core::fail(started.error());
    return ServerHandle{started->port, std::move(started->shutdown), std::move(client)};
}

}  // namespace

std::shared_ptr<VodProxyState> make_state() { return std::make_shared<VodProxyState>(); }

// The lock is let go while the server binds, so two callers can both start one; the second look at
// the slot decides which stays. `events` counts only for the caller whose server is stored; later
// callers' sinks do not reach the route.
core::Result<std::pair<std::uint16_t, std::shared_ptr<core::http::Client>>> ensure_server_started(
    VodProxyState& state, std::shared_ptr<VodProxyEvents> events) {
    {
        std::lock_guard lock(state.server_mu);
        if (state.server) return std::pair{state.server->port, state.server->client};
    }
    auto started = start_server(std::move(events), state.sessions);
    if (!started) return core::fail(started.error());
    std::lock_guard lock(state.server_mu);
    if (state.server) {
        started->shutdown.send({});  // lost the race: this server stops, the stored one serves
        return std::pair{state.server->port, state.server->client};
    }
    state.server = std::move(*started);
    return std::pair{state.server->port, state.server->client};
}

// Looks only at the last segment, so a dot in a folder name does not count: "/vod/12.mkv" gives
// ".mkv", "/v1.2/film" gives "". The path is taken percent-encoded and without the query, so the
// result can go into an address as it is.
std::string extract_extension(const boost::urls::url_view& url) {
    const std::string_view path = url.encoded_path();
    const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

// One removal is enough because each insertion adds at most one entry: at 9 one goes, at 8 or
// fewer none. Equal created_at values fall back on sequence, so the choice does not depend on the
// map's order.
void evict_oldest_if_over_capacity(SessionTable& table) {
    if (table.map.size() <= max_sessions) return;
    auto oldest = table.map.end();
    for (auto it = table.map.begin(); it != table.map.end(); ++it) {
        if (oldest == table.map.end() ||
            std::pair(it->second->created_at, it->second->sequence) <
                std::pair(oldest->second->created_at, oldest->second->sequence))
            oldest = it;
    }
    table.map.erase(oldest);
}

boost::asio::awaitable<Answer> handle_stream(std::shared_ptr<ServerState> state, core::loopback::Exchange& ex) {
    std::shared_ptr<VodSession> session;
    if (auto token = ex.params.find("token"); token != ex.params.end()) {
        std::lock_guard lock(state->sessions->mu);
        if (auto it = state->sessions->map.find(token->second); it != state->sessions->map.end()) session = it->second;
    }
    if (!session) co_return core::loopback::text_reply(http::status::not_found, "unknown session");

    core::http::Request req = upstream_request(*session);
    req.buffer_limit = relay_buffer_bytes;
    // A Range with unprintable bytes is dropped rather than refused, so the upstream then gets a
    // request without a range.
    if (auto range = ex.request.find(http::field::range); range != ex.request.end()) {
        const std::string_view value = range->value();
        if (core::text::visible_ascii_or_tab(value)) req.headers.push_back({"Range", std::string(value)});
    }
    auto transfer = state->client->start(std::move(req));
    auto head = co_await transfer->head();
    if (!head) {
        core::log::warn(log_target, "[vod-proxy] upstream request failed: {}", head.error().message);
        co_return core::loopback::text_reply(http::status::bad_gateway, "upstream request failed");
    }

    core::loopback::Stream stream;
    // Nothing has been sent yet, so a status or header value that cannot be set turns into a 500
    // instead of a broken answer.
    try {
        stream.head.result(static_cast<unsigned>(head->status));
        for (auto name : passed_headers) {
            auto value = head->header(name);
            if (!value) continue;
            if (!core::text::header_value_ok(*value)) throw std::invalid_argument("invalid value of header " + std::string(name));
            stream.head.set(name, *value);
        }
    } catch (const std::exception& e) {
        core::log::warn(log_target, "[vod-proxy] failed to build response: {}", e.what());
        co_return core::loopback::text_reply(http::status::internal_server_error, "response build failed");
    }
    auto body = std::make_shared<Body>(Body{std::move(transfer), session, state->events, TeeState(session)});
    stream.next = [body] { return next_chunk(body); };
    stream.ready = [body] { return ready_chunk(*body); };
    co_return stream;
}

boost::asio::awaitable<core::CmdResult> register_vod_proxy(VodProxyState& state, std::string url,
                                                          std::optional<std::string> user_agent) {
    auto parsed = core::url::parse(url);
    if (!parsed) co_return core::fail(core::cmd_error(core::code::other, parsed.error()));
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        co_return core::fail(core::cmd_error(core::code::other, "url must be http or https"));
    const std::string extension = extract_extension(*parsed);

    auto events = std::make_shared<AppEvents>();
    auto server = ensure_server_started(state, events);
    if (!server) co_return core::fail(core::cmd_error(core::code::other, "failed to start vod proxy server: " + server.error()));
    const auto [port, client] = *server;

    auto session = std::make_shared<VodSession>();
    session->session_id = core::generate_token();
    session->upstream_url = std::move(url);
    session->user_agent = std::move(user_agent);
    session->created_at = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(state.sessions->mu);
        // Numbered under the lock because created_at was taken outside it and can be equal for two
        // registrations.
        session->sequence = state.sessions->next_sequence++;
        state.sessions->map[session->session_id] = session;
        evict_oldest_if_over_capacity(*state.sessions);
    }
    // Detached, so the reply does not wait for the head; the tracks event follows on its own and
    // can come before or after the reply is read.
    spawn_head_parse(client, session, events);

    boost::json::object reply;
    reply["sessionId"] = session->session_id;
    // The last segment falls under the route's {*rest}, which handle_stream does not read; the
    // token alone finds the session. For ".mkv" the address ends in "/stream.mkv".
    reply["proxyUrl"] = "http://127.0.0.1:" + std::to_string(port) + "/" + session->session_id + "/stream" + extension;
    co_return boost::json::value(std::move(reply));
}

// An unknown or already evicted id also answers null. Responses in flight go on, since each holds
// its own reference.
core::CmdResult unregister_vod_proxy(VodProxyState& state, const std::string& session_id) {
    std::shared_ptr<VodSession> removed;  // released outside the lock
    {
        std::lock_guard lock(state.sessions->mu);
        if (auto it = state.sessions->map.find(session_id); it != state.sessions->map.end()) {
            removed = std::move(it->second);
            state.sessions->map.erase(it);
        }
    }
    return boost::json::value(nullptr);
}

}  // namespace vod_proxy
