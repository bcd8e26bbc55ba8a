/*
 * Translates between the JSON a page exchanges with the http plugin and the types of the core HTTP
 * client, with no I/O and no state of its own. A request enters through read_request, which checks
 * it field by field, decodes its Base64 body and returns either a filled core::http::Request or
 * the first refusal as text. The other public functions shape what goes back to the page: body
 * bytes as Base64, header bytes as valid UTF-8, a status text, and a fixed phrase for a failure.
 */
#include "shell/plugins/http_wire.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/url.hpp"

namespace shell::plugins::http_wire {

namespace json = boost::json;

namespace {
// A character's position is its six-bit value. value_of is the inverse, so the two must change
// together.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, including '=', which base64_decode handles itself
// where padding is allowed. For example, 'b' gives 27.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Used for methods and header names: with spaces, colons and line breaks refused, neither can
// spill into another part of the request. The cast is needed because isalnum is undefined for
// negative values.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Field values may not carry line breaks or other controls (a tab is fine).
bool is_field_value(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as controls; the
        // cast lets UTF-8 values through.
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

std::string refusal(std::string_view what) { return fmt::format("http: {} is not allowed by the http plugin's scope", what); }

// Set by the transport from the request itself; a page's value would contradict it.
constexpr std::array<std::string_view, 9> transport_headers = {
    "host", "content-length", "transfer-encoding", "connection", "keep-alive", "te", "trailer", "upgrade",
    "accept-encoding",
};
}  // namespace

// Packs three bytes into 24 bits and cuts them into four six-bit indexes: "Man" is 0x4D616E, which
// gives 19, 22, 5, 46 and so "TWFu".
std::string base64_encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One byte left gives two characters and "==", two give three and "=". "M" becomes 0x4D0000,
    // indexes 19 and 16, so "TQ==".
    if (std::size_t rest = in.size() - i) {
        unsigned n = static_cast<unsigned char>(in[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: the length must be a multiple of four, and white space or the URL-safe characters '-'
// and '_' are refused. Empty input is valid and gives an empty string, not nullopt.
std::optional<std::string> base64_decode(std::string_view in) {
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            // Padding counts only in the last two places of the last group; elsewhere '=' reaches
            // value_of and fails. "TQ==" passes, "T===" fails at its second character, and "TQ=A"
            // fails the test below.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = value_of(c);
            if (v[k] < 0) return std::nullopt;
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Each '=' takes one byte off the group's three: "TQ==" has two, so only 0x4D, "M", is
        // written.
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

// Reads each byte as the character with the same number and writes it as UTF-8, so header bytes in
// whatever encoding make a valid JSON string and can be recovered. Byte 0xE9 becomes 0xC3 0xA9.
std::string bytes_as_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xc0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// Derived from the number alone, not from what the server sent. Unknown codes give an empty text,
// and the views point to literals, so they stay valid.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// Only "url" is required; an optional field that is null counts as absent and keeps its default.
core::Result<core::http::Request> read_request(const json::value& config) {
    if (!config.is_object()) return core::fail(std::string("http: the request must be an object"));
    const auto& o = config.get_object();
    core::http::Request req;

    const auto* url = o.if_contains("url");
    if (!url || !url->is_string()) return core::fail(std::string("http: the request has no address"));
    auto parsed = core::url::parse(url->get_string());
    // The null test must come first, as the others read the parsed address. An address without a
    // host is refused too.
    if (!parsed || !core::url::is_http(*parsed) || parsed->encoded_host().empty())
        return core::fail(refusal(fmt::format("the address {}", std::string_view(url->get_string()))));
    // Taken from the parsed address, so the text that is sent is the one that was checked.
    req.url = std::string(parsed->buffer());

    if (const auto* m = o.if_contains("method"); m && !m->is_null()) {
        if (!m->is_string() || !is_token(m->get_string()))
            return core::fail(refusal("a method that is not a token"));
        req.method = std::string(m->get_string());
    }
    // Compared in lower case, so "trace" is refused like "TRACE"; the method itself keeps the
    // page's spelling.
    for (const char* bad : {"CONNECT", "TRACE", "TRACK"})
        if (core::text::ascii_lower(req.method) == core::text::ascii_lower(bad)) return core::fail(refusal(fmt::format("the method {}", req.method)));

    if (const auto* h = o.if_contains("headers"); h && !h->is_null()) {
        if (!h->is_array()) return core::fail(refusal("headers that are not a list of pairs"));
        for (const auto& pair : h->get_array()) {
            const json::array* p = pair.if_array();
            if (!p || p->size() != 2 || !(*p)[0].is_string() || !(*p)[1].is_string())
                return core::fail(refusal("headers that are not a list of pairs"));
            std::string_view name = (*p)[0].get_string(), value = (*p)[1].get_string();
            if (!is_token(name)) return core::fail(refusal(fmt::format("the header name '{}'", name)));
            if (!is_field_value(value)) return core::fail(refusal(fmt::format("a line break in the header {}", name)));
            std::string key = core::text::ascii_lower(name);
            // Skipped without an error, but only after the checks above: a plain "Host" is
            // dropped, while one with a line break in its value fails the whole request.
            if (std::find(transport_headers.begin(), transport_headers.end(), key) != transport_headers.end()) continue;
            // Kept in a field of its own, where a repeated header replaces the earlier one. Other
            // headers keep their order, spelling and repeats.
            if (key == "authorization") req.authorization = std::string(value);
            else req.headers.push_back({std::string(name), std::string(value)});
        }
    }

    if (const auto* d = o.if_contains("data"); d && !d->is_null()) {
        if (!d->is_string()) return core::fail(refusal("a body that is not Base64 text"));
        auto body = base64_decode(d->get_string());
        if (!body) return core::fail(refusal("a body that is not Base64 text"));
        // Needs the method read above. Presence counts, not length: even data that decodes to no
        // bytes is refused here.
        if (req.method == "GET" || req.method == "HEAD")
            return core::fail(refusal(fmt::format("a body with {}", req.method)));
        req.body = std::move(*body);
    }

    req.follow_redirects = true;
    req.max_redirects = 20;
    if (const auto* r = o.if_contains("maxRedirections"); r && !r->is_null()) {
        // Only integers pass, and the range makes the cast to int lossless. Zero is valid and
        // turns redirects off.
        if (!r->is_int64() || r->get_int64() < 0 || r->get_int64() > 100)
            return core::fail(refusal("maxRedirections outside 0 to 100"));
        req.max_redirects = static_cast<int>(r->get_int64());
        req.follow_redirects = req.max_redirects > 0;
    }
    if (const auto* t = o.if_contains("connectTimeout"); t && !t->is_null()) {
        // Fractions are accepted and cut off, so 1500.7 becomes 1500 ms. The range is checked
        // before the cast, which would be undefined for a number too large for long long.
        if (!t->is_number() || t->to_number<double>() < 0 || t->to_number<double>() > 3.6e6)
            return core::fail(refusal("connectTimeout outside 0 to 3600000 ms"));
        req.connect_timeout = std::chrono::milliseconds(static_cast<long long>(t->to_number<double>()));
    }
    // Answers reach the page decoded, as the browser's own fetch hands them over.
    req.decompress = true;
    return req;
}

// Maps a failure to a fixed phrase. The transport's own message is searched for key words but
// never passed on, and only for the transport kind.
std::string network_error(const core::http::Error& e) {
    using K = core::http::ErrorKind;
    std::string m = core::text::ascii_lower(e.message);
    auto has = [&](std::string_view w) { return m.find(w) != std::string::npos; };
    std::string_view what;
    // There is no default case: a new ErrorKind needs its own line here, or the phrase after
    // "network error:" stays empty.
    switch (e.kind) {
        case K::cancelled: what = "the request was cancelled"; break;
        case K::timeout: what = "the connection timed out"; break;
        case K::too_large: what = "the answer is too large"; break;
        case K::invalid_request: what = "a redirect led to an address that cannot be fetched"; break;
        case K::transport:
            // The first match wins, so the order matters: a message with both "ssl" and "reset" is
            // reported as a reset connection. The words must be in lower case, like the message
            // they are sought in.
            if (has("resolve")) what = "the server's name could not be resolved";
            else if (has("refused") || has("couldn't connect") || has("failed to connect"))
                what = "the server could not be reached";
            else if (has("reset")) what = "the connection was reset";
            else if (has("ssl") || has("tls") || has("certificate")) what = "the secure connection failed";
            else if (has("empty reply") || has("no answer")) what = "the server sent no answer";
            else what = "the connection failed";
            break;
    }
    return fmt::format("network error: {}", what);
}

}  // namespace shell::plugins::http_wire
