/*
 * Builds the GET requests of a segmented download, drains a response body block by block under a
 * size cap, and judges two details of an answer: whether an error means the request can never
 * work, and at which byte a partial body starts. No state is kept between calls, and the transfer
 * being read stays the caller's.
 */
#include "vault/hls_http.hpp"

#include <charconv>

namespace vault {

namespace http = core::http;

http::Request get_request(std::string url, const std::optional<std::string>& user_agent) {
    http::Request req;
    req.url = std::move(url);
    req.follow_redirects = true;
    req.max_redirects = 10;
    req.decompress = false;
    req.connect_timeout = std::chrono::seconds(15);
    req.stall_timeout = std::chrono::seconds(30);
    if (user_agent) req.headers.push_back({"User-Agent", *user_agent});
    return req;
}

boost::asio::awaitable<core::Result<BodyText, http::Error>> read_body_text(http::Transfer& t, std::size_t cap) {
    BodyText out;
    for (;;) {
        auto block = co_await t.next();
        if (!block) co_return core::fail(block.error());
        if (!*block) co_return out;
        // A body of exactly `cap` bytes still passes. `out.text` never exceeds `cap` here, so the
        // subtraction below cannot wrap.
        if (out.text.size() + (*block)->size() > cap) {
            out.text.append((*block)->data(), cap - out.text.size());
            out.over_cap = true;
            t.cancel();
            co_return out;
        }
        out.text.append((*block)->data(), (*block)->size());
    }
}

bool is_refused(const http::Error& e) {
    if (e.kind == http::ErrorKind::invalid_request) return true;
    return e.message.rfind("Protocol \"", 0) == 0 && e.message.find("not supported") != std::string::npos;
}

std::optional<std::uint64_t> content_range_start(std::string_view v) {
    if (v.substr(0, 6) != "bytes ") return std::nullopt;
    v.remove_prefix(6);
    std::uint64_t a = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), a);
    if (ec != std::errc() || p == v.data() || p == v.data() + v.size() || *p != '-') return std::nullopt;
    return a;
}

}  // namespace vault
