/*
 * Fetches a small text resource while controlling which address each connection goes to. The probe
 * function sets one deadline, then loops over hops: check the URL, resolve and vet the host, send
 * a request pinned to the vetted endpoint, and either follow a redirect or read the body under a
 * size cap. Redirects are handled in that loop and not by the HTTP client, so each new host passes
 * the same checks as the first. The blocking resolver call runs on a pool thread and is raced
 * against a timer. Failures end as command error strings.
 */
#include "safe_fetch/probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/command.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "safe_fetch/address.hpp"

namespace safe_fetch {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view log_target = "plim_tv::safe_fetch";
// Redirects that are followed, so one probe sends at most four requests.
constexpr int max_redirects = 3;
constexpr std::uint64_t max_cap = 4 * 1024 * 1024;

std::string blocked(std::string_view d) { return core::cmd_error(core::code::blocked, d); }
std::string other(std::string_view d) { return core::cmd_error(core::code::other, d); }
std::string too_large(std::string_view d) { return core::cmd_error(core::code::too_large, d); }
std::string deadline_exceeded() { return core::cmd_error(core::code::timeout, "deadline exceeded"); }

// What the system resolver answered: the addresses, or its error text.
using Lookup = core::Result<std::vector<ip::address>>;

// Blocks the calling thread, so it belongs on the blocking pool. Addresses keep the resolver's
// order, which matters because resolve_and_vet connects to the first.
Lookup system_lookup(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the reason is in errno, which must be read before another call can
        // change it; the other codes have their own texts.
        std::string text = rc == EAI_SYSTEM ? std::system_category().message(errno) : ::gai_strerror(rc);
        return core::fail(std::move(text));
    }
    std::vector<ip::address> out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            // The socket structure holds the address in network byte order, while address_v4 takes
            // a host-order integer. The IPv6 bytes below need no swap, as both sides store them in
            // the same order.
            out.push_back(ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (a->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            ip::address_v6::bytes_type b;
            std::memcpy(b.data(), &sin6->sin6_addr, b.size());
            out.push_back(ip::address_v6(b, sin6->sin6_scope_id));
        }
    }
    ::freeaddrinfo(list);
    return out;
}

// Runs the lookup on the blocking pool and waits for it until `deadline`. A lookup that outlives
// the deadline finishes on its own thread and is dropped. Runs on a strand of its own, which the
// cancellable waits need.
asio::awaitable<std::optional<Lookup>> lookup_until(std::string host, std::uint16_t port, Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = core::make_oneshot<Lookup>();
    // The task owns copies of host and port because it can still be running after this coroutine
    // has given up at the deadline.
    asio::post(core::Runtime::get().blocking(),
               [tx = std::move(tx), host, port]() mutable { tx.send(system_lookup(host, port)); });
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // The first wait to finish cancels the other, so this line resumes at the answer or at the
    // deadline, whichever comes first.
    co_await (rx.async_wait(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    // resolve_and_vet takes an empty optional for a passed deadline. A failed lookup is different:
    // it arrives as a Lookup that holds an error.
    co_return rx.take();
}

// Compares family, port and address of the socket's target with the vetted endpoint. The length is
// checked before each cast so that no bytes past the given structure are read. Families must
// agree: the IPv4-mapped IPv6 form of a wanted IPv4 address is refused.
bool same_endpoint(const sockaddr* sa, socklen_t len, const ip::tcp::endpoint& want) {
    if (sa->sa_family == AF_INET && want.address().is_v4() && len >= socklen_t(sizeof(sockaddr_in))) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        return ntohs(sin->sin_port) == want.port() && ntohl(sin->sin_addr.s_addr) == want.address().to_v4().to_uint();
    }
    if (sa->sa_family == AF_INET6 && want.address().is_v6() && len >= socklen_t(sizeof(sockaddr_in6))) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        auto b = want.address().to_v6().to_bytes();
        return ntohs(sin6->sin6_port) == want.port() && std::memcmp(&sin6->sin6_addr, b.data(), b.size()) == 0;
    }
    return false;
}

std::chrono::milliseconds time_left(Clock::time_point deadline) {
    // The cast drops fractions: 0.4 ms left becomes 0, and a passed deadline becomes negative or
    // 0. Both are raised to 1 ms below.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, 1ms);  // a limit of 0 would mean none to the client
}

// Only a timeout keeps a code of its own; every other client failure is reported as other, with
// the client's message.
std::string classify_client_error(const core::http::Error& e) {
    core::log::warn(log_target, "[safe-fetch] request failed: {}", e.message);
    return core::cmd_error(e.kind == core::http::ErrorKind::timeout ? core::code::timeout : core::code::other,
                           e.message);
}

// A hop's request: pinned to the vetted address, no proxy, no redirects, decoded bodies, and the
// time that is left as its whole limit.
core::http::Request pinned_request(const boost::urls::url& url, const ip::tcp::endpoint& to,
                                   const std::optional<std::string>& user_agent,
                                   const std::optional<std::string>& referer, Clock::time_point deadline) {
    core::http::Request r;
    r.url = std::string(url.buffer());
    // An empty string counts as absent, here and for the referer, so no blank header is added.
    if (user_agent && !user_agent->empty()) r.headers.push_back({"User-Agent", *user_agent});
    if (referer && !referer->empty()) r.headers.push_back({"Referer", *referer});
    // Redirects have to come back to the loop in probe: the pin below covers this host only, and a
    // redirect's target has not been vetted yet.
    r.follow_redirects = false;
    r.decompress = true;
    r.use_proxy = false;
    r.total_timeout = time_left(deadline);
    // The pin entry separates its fields with colons, so an IPv6 address, which contains colons
    // itself, is put in brackets.
    const std::string address = to.address().is_v6() ? "[" + to.address().to_string() + "]" : to.address().to_string();
    r.pinned_addresses = {std::string(url.encoded_host()) + ":" + std::to_string(to.port()) + ":" + address};
    // Second guard beside the pin: it judges the socket address itself. The endpoint is captured
    // by value because the request outlives the reference passed in.
    r.allow_address = [to](const sockaddr* sa, socklen_t len) { return same_endpoint(sa, len, to); };
    return r;
}

// Expects the head to have been read already. Refuses early on the announced length where it can,
// then enforces the cap on the bytes that really arrive.
asio::awaitable<core::Result<ManifestProbe>> read_probe_response(core::http::Transfer& transfer,
                                                                 const core::http::Head& head, std::uint64_t cap) {
    ManifestProbe out;
    out.status = static_cast<std::uint16_t>(head.status);
    if (auto ct = head.header("Content-Type"); ct && core::text::visible_ascii_or_tab(*ct)) out.content_type = std::string(*ct);

    // A compressed body announces its encoded length only; the decoded size is checked as it comes.
    const bool encoded = [&] {
        auto enc = head.header("Content-Encoding");
        return enc && !enc->empty() && *enc != "identity";
    }();
    if (auto len = head.header("Content-Length"); len && !encoded) {
        std::uint64_t n = 0;
        // A number too big for 64 bits counts as over the cap. A length that is no number at all
        // is ignored, since the loop below checks the size anyway. A length equal to the cap
        // passes.
        auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > cap))
            co_return core::fail(too_large("content-length exceeds cap"));
    }

    std::string body;
    for (;;) {
        auto next = co_await transfer.next();
        if (!next) co_return core::fail(classify_client_error(next.error()));
        // A successful but empty item marks the end of the body; an error was handled on the line
        // before.
        if (!*next) break;
        body.append((*next)->view());
        // Tested after each chunk, so memory use passes the cap by no more than the last chunk
        // received.
        if (body.size() > cap) co_return core::fail(too_large("body exceeded cap"));
    }
    // Converted once at the end, because a character may be split between two chunks.
    out.body = core::text::utf8_lossy(body);
    co_return out;
}

}  // namespace

Limits clamp_limits(std::uint64_t timeout_ms, std::uint64_t max_bytes) {
    // Clamping comes before the conversion to milliseconds, whose count is signed: a huge unsigned
    // value could otherwise turn negative. A timeout of 0 becomes 500 and one of 60,000 becomes
    // 10,000.
    return {std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 500, 10'000)),
            std::clamp<std::uint64_t>(max_bytes, 1, max_cap)};
}

asio::awaitable<core::Result<ip::tcp::endpoint>> resolve_and_vet(std::string host, std::uint16_t port,
                                                                 Clock::time_point deadline) {
    std::vector<ip::address> addresses;
    if (auto literal = parse_ipv4_number(host)) {
        addresses.push_back(*literal);
    } else {
        auto strand = asio::make_strand(core::Runtime::get().io());
        auto looked_up = co_await asio::co_spawn(strand, lookup_until(host, port, deadline), asio::use_awaitable);
        // Two layers to unwrap, in this order: the outer one is empty when the deadline passed,
        // the inner one holds the resolver's error.
        if (!looked_up) co_return core::fail(deadline_exceeded());
        if (!*looked_up) co_return core::fail(other("dns resolution failed: " + looked_up->error()));
        addresses = std::move(**looked_up);
    }
    if (addresses.empty()) co_return core::fail(blocked("hostname did not resolve to any address"));
    // One non-public address refuses the whole host, even when the first address, the one to be
    // used, is public.
    for (const auto& a : addresses)
        if (!is_globally_routable(a)) co_return core::fail(blocked("hostname resolves to a non-public address"));
    co_return ip::tcp::endpoint(addresses.front(), port);
}

asio::awaitable<core::Result<ManifestProbe>> probe(std::string url, std::optional<std::string> user_agent,
                                                   std::optional<std::string> referer, Limits limits) {
    // Fixed once, before the first hop. Later hops get only what is left, so a chain of redirects
    // cannot extend the time.
    const auto deadline = Clock::now() + limits.time;
    auto parsed = core::url::parse(url);
    if (!parsed) co_return core::fail(other(parsed.error()));
    boost::urls::url current = std::move(*parsed);
    int redirects = 0;

    for (;;) {
        if (Clock::now() >= deadline) co_return core::fail(deadline_exceeded());
        // Inside the loop because a redirect can lead to another scheme or to a URL without a
        // host.
        if (!core::url::is_http(current)) co_return core::fail(blocked("url must be http or https"));
        if (!current.has_authority() || current.encoded_host().empty()) co_return core::fail(blocked("url has no host"));
        const std::uint16_t port = core::url::effective_port(current).value_or(0);

        auto vetted = co_await resolve_and_vet(std::string(current.encoded_host()), port, deadline);
        if (!vetted) co_return core::fail(vetted.error());
        // Checked again because the lookup may have used up the time, and time_left would still
        // grant the request 1 ms.
        if (Clock::now() >= deadline) co_return core::fail(deadline_exceeded());

        // A client of its own for each hop: no connection or name of another request is reused.
        core::http::Client client(core::Runtime::get().executor(), core::http::default_options());
        auto transfer = client.start(pinned_request(current, *vetted, user_agent, referer, deadline));
        auto head = co_await transfer->head();
        if (!head) co_return core::fail(classify_client_error(head.error()));

        if (head->status >= 300 && head->status <= 399) {
            // Counts before comparing, so the fourth redirect is the one that fails.
            if (++redirects > max_redirects) co_return core::fail(other("too many redirects"));
            auto location = head->header("Location");
            if (!location || !core::text::visible_ascii_or_tab(*location))
                co_return core::fail(other("redirect missing location"));
            // Location may be relative, so it is resolved against the URL of the hop that sent it,
            // not the one the probe began with.
            auto next = core::url::resolve(current, *location);
            if (!next) co_return core::fail(other(next.error()));
            current = std::move(*next);
            continue;
        }
        // Any status outside 300-399 ends the loop as an answer, error statuses included. The body
        // of a redirect is not read.
        auto reply = co_await read_probe_response(*transfer, *head, limits.max_bytes);
        co_return reply;
    }
}

}  // namespace safe_fetch
