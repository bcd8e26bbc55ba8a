#pragma once
// Outbound HTTP: libcurl's multi interface driven by the Asio runtime.
//
// Every request, and every hop of a redirect chain, is limited to http and https (also for curl's own
// protocol checks), runs without signals, and is refused before anything is sent when its URL does
// not parse, its scheme is not http(s), or a header name or value holds CR, LF, NUL or another
// control byte. URLs pass through core::url first; curl is handed the normalised address.
//
// Redirects are followed by the client itself, per request: a 3xx answer with a Location of visible
// ASCII that resolves against the current URL is followed up to `max_redirects` times (any 3xx,
// 304 included); otherwise the 3xx answer is the final one. `authorization` goes only to URLs with
// the origin of the first URL (also after a detour through another origin), and so does every
// header of `headers` but the plain ones (User-Agent, Accept, Accept-Language, Range, If-Range,
// If-None-Match, If-Modified-Since, Content-Type, Cache-Control, Pragma, Referer), which go with
// every hop; a Referer is not sent on an https → http hop. 303, and 301/302 after a POST, continue as GET without a body, as browsers do.
//
// Body bytes stream to the consumer as chunks, one per read from the network (up to a quarter of
// `buffer_limit`, at most 256 KiB), handed over as soon as the read is done. At most about
// `buffer_limit` bytes wait for the consumer; beyond that the transfer is paused (the server is no
// longer read) until the consumer has taken half of them. A paused transfer never counts as stalled.
//
// Threads and ownership:
// - A Client owns one curl multi handle and one strand; every curl call runs on that strand.
//   Client::shared() lives for the whole process.
// - start() may be called from any thread and returns at once. The Transfer handle belongs to one
//   consumer: head() and next() are called by one coroutine at a time (any executor). cancel() is
//   safe from any thread; it wakes the consumer with a `cancelled` error and frees the curl handle as
//   soon as the strand runs. Releasing the last Transfer handle cancels the transfer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk.hpp"
#include "core/result.hpp"

namespace core::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// The first value of `name` (ASCII case ignored), or nothing.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;                           // "name: value", no CR/LF/controls; see redirects above
    std::optional<std::string> authorization;  // Authorization, only to the first URL's origin
    std::optional<std::string> body;           // request body (POST, PUT, ...)
    bool follow_redirects = false;
    int max_redirects = 5;
    bool https_only = false;                    // refuse http on the first URL and on every hop
    bool decompress = false;                    // ask for gzip/brotli and decode (off: bytes as sent)
    bool http1_only = false;                    // never HTTP/2: parallel requests use parallel connections
    std::optional<std::uint64_t> max_body;     // more body bytes than this fail with too_large
    std::chrono::milliseconds connect_timeout{0};  // 0: none
    std::chrono::milliseconds stall_timeout{0};    // no body byte for this long (not while paused)
    std::chrono::milliseconds total_timeout{0};    // the whole chain, pauses included
    // Resolver pins in curl's form "host:port:address"; the name is then never looked up.
    std::vector<std::string> pinned_addresses;
    // When set, every socket's peer address must pass, else the connection is refused.
    std::function<bool(const sockaddr*, socklen_t)> allow_address;
    // False: no proxy, not even one named by the environment (http_proxy, ALL_PROXY, ...).
    bool use_proxy = true;
    std::size_t buffer_limit = 512 * 1024;
};

// Why the client would refuse `r` before sending anything (a header name or value it cannot put on
// the wire, a URL that does not parse or is not http(s)); none when it would send it. Lets a
// caller check a request before doing anything on its behalf.
std::optional<std::string> refusal(const Request& r);

struct Head {
    long status = 0;
    Headers headers;
    std::string url;    // the URL that gave this answer
    int redirects = 0;  // hops followed before it
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

enum class ErrorKind {
    invalid_request,  // refused before sending (bad URL, scheme, header)
    transport,        // connection, TLS, protocol or read failure
    timeout,          // connect, stall or total time limit
    too_large,        // more than max_body bytes
    cancelled,
};

struct Error {
    ErrorKind kind;
    std::string message;  // curl's description, without the request URL
};

struct ClientOptions {
    // Extra trust anchors file (PEM) replacing the system store; test builds take it from the
    // test setting PLIM_TV_TEST_CA for the process-wide client.
    std::optional<std::string> ca_file;
};

class Transfer {
public:
    struct State;
    explicit Transfer(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    // Status and headers of the final answer (after the redirects followed).
    boost::asio::awaitable<Result<Head, Error>> head();
    // The next body chunk; nothing at the end of the body. An error before the head is repeated.
    boost::asio::awaitable<Result<std::optional<Chunk>, Error>> next();
    void cancel();
    // A body chunk that is here already, without waiting; nothing when none is (also at the end or
    // after an error, which next() then reports). Lets a consumer gather what has arrived.
    std::optional<Chunk> try_next();

private:
    std::shared_ptr<State> s_;
};

class Client {
public:
    explicit Client(boost::asio::any_io_executor ex, ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The process-wide client on the runtime.
    static Client& shared();

    std::shared_ptr<Transfer> start(Request request);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Options of the process-wide client (honours the test CA setting in test builds).
ClientOptions default_options();

}  // namespace core::http
