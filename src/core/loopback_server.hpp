#pragma once
// Loopback HTTP server skeleton (Boost.Beast) shared by the proxies' servers.
//
// - start() binds 127.0.0.1:0 (the system picks the port), spawns the serve task detached on the
//   runtime and returns the port with the sending end of a one-shot stop signal. Sending the signal,
//   or dropping its sender, stops the server gracefully: no new connections; requests in flight
//   (streams included) run to their end; idle keep-alive connections are closed.
// - Admission: unless the matched route opts out, a request is answered 403 "forbidden" unless its
//   first Host header, taken raw from the request bytes (only the blanks right after the colon are
//   skipped), equals "127.0.0.1:<port>" byte for byte. The check runs before any handler or lookup;
//   a path no route knows is checked too, then answered 404 with an empty body (405 for a method a
//   route does not serve).
// - One session coroutine per connection, on its own strand; HTTP/1.1 keep-alive; a body limit;
//   a request must be complete (head and body) within header_timeout of its first byte, and an idle
//   connection waits at most that long for one; responses are written without deadline, so a slow
//   reader only holds back its own stream (back-pressure). At most max_connections are open at
//   once: a connection past that is closed as soon as it is accepted.
// - Handlers run on the connection's strand. They answer either a complete Reply or a Stream whose
//   body chunks come from `next` (no content-length in `head`: chunked transfer coding). The
//   skeleton adds no header of its own beyond the framing ones, and sends none of those on a 1xx or
//   204 answer (nor a body on those and on a 304).
// - While a Stream's body is being sent, the connection is watched: a reader that closes it (or
//   whose socket fails) ends the answer at once, also while `next` waits for a silent source.
// - ServerSlot holds the handle of a lazily started server: the double-checked start. Its mutex is
//   held only for the two checks, never while binding.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/chunk.hpp"
#include "core/notify.hpp"
#include "core/result.hpp"

namespace core::loopback {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Params = std::map<std::string, std::string, std::less<>>;

struct Reply {
    http::response<http::string_body> msg;
};

struct Stream {
    http::response<http::empty_body> head;
    // The next body chunk; nothing at the end. An exception ends the connection at once, and so does
    // the reader leaving while this waits (the wait is cancelled).
    std::function<boost::asio::awaitable<std::optional<Chunk>>()> next;
    // Optional: a chunk that is here already, without waiting; nothing when none is (the end and
    // errors are then left to `next`). Chunks it gives go out in one write with the one before.
    std::function<std::optional<Chunk>()> ready;
};

using Answer = std::variant<Reply, Stream>;

struct Exchange {
    const Request& request;
    Params params;       // the route's {name} and {*name} captures
    std::uint16_t port;  // this server's port
};

using Handler = std::function<boost::asio::awaitable<Answer>(Exchange&)>;

struct Route {
    http::verb method;
    std::string pattern;      // "/live/{session_id}", "/{token}/{*rest}"
    Handler handler;
    bool host_check = true;   // false: no Host rule (the proxies' OPTIONS answers)
};

struct Options {
    std::vector<Route> routes;
    // Headers added to the skeleton's own 403 answer (e.g. access-control-allow-origin).
    std::vector<std::pair<std::string, std::string>> refusal_headers;
    std::size_t body_limit = 64 * 1024;
    std::size_t header_limit = 16 * 1024;
    std::chrono::milliseconds header_timeout{30'000};
    std::size_t max_connections = 256;
    std::string log_target = "plim_tv::core";
    std::string log_tag = "[loopback] ";  // "server exited: {}" is logged under it
};

struct Started {
    std::uint16_t port = 0;
    SignalSender shutdown;
};

// Binds, spawns the serve task, answers the port and the stop signal. The error is the system's
// description of the failed bind or address read.
Result<Started> start(Options options);

// A plain-text answer ("text/plain; charset=utf-8") with extra headers.
Reply text_reply(http::status status, std::string_view body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {});

// The value of the first Host header in a raw header block (request line and fields), blanks after
// the colon skipped, nothing else trimmed. Nothing when there is no Host header.
std::optional<std::string_view> first_host(std::string_view header_block);
// The admission rule: `host` present and equal to "127.0.0.1:<port>".
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

// Matches a request path against a route pattern; the captures on success.
std::optional<Params> match_route(std::string_view pattern, std::string_view path);

// The handle slot of a lazily started server.
class ServerSlot {
public:
    struct Handle {
        SignalSender shutdown;
        std::uint16_t port = 0;
    };
    // The running server's port, calling `start_fn` first when none runs. When a concurrent start
    // stored its handle first, this start's server is stopped and the stored port answered.
    Result<std::uint16_t> ensure(const std::function<Result<Started>()>& start_fn);
    std::optional<std::uint16_t> port() const;

private:
    mutable std::mutex mu_;
    std::optional<Handle> handle_;
};

}  // namespace core::loopback
