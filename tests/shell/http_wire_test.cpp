/*
 * Checks the functions between the page's JSON and the HTTP transport: reading a request
 * configuration, wording failures, and carrying bytes as base64 or text. The error texts act as a
 * contract, since a refused request must hold the scope wording while a network failure must hold
 * none of it. Everything runs on literal input, with no server and no shared state.
 */
#include "shell/plugins/http_wire.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>

namespace {

namespace json = boost::json;
namespace wire = shell::plugins::http_wire;
using core::http::Error;
using core::http::ErrorKind;

TEST(HttpWire, NetworkFailuresNeverReadAsARefusalAndCarryNoOutsideText) {
    // Hosts and curl texts that hold the refusal words must not leak them into the page's error.
    const char* messages[] = {
        "Could not resolve host: ipc.plugin-scope.example",
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
        "Recv failure: Connection reset by peer",
        "SSL certificate problem: unable to get local issuer certificate (invoke.example)",
        "Empty reply from server",
        "no answer",
        "redirect to a protocol that is not allowed",
        "Operation timed out after 5000 milliseconds",
        "",
    };
    // Besides the refusal words it looks for "example" and the loopback address, which would show
    // that a host from the message got through.
    const std::regex refusal("scope|not allowed|plugin|invoke|ipc|example|127\\.0\\.0\\.1", std::regex::icase);
    // Pairs each of the five kinds with each of the nine messages, so no combination can let the
    // original text through.
    for (auto kind : {ErrorKind::invalid_request, ErrorKind::transport, ErrorKind::timeout, ErrorKind::too_large,
                      ErrorKind::cancelled}) {
        for (const char* m : messages) {
            std::string text = wire::network_error(Error{kind, m});
            EXPECT_FALSE(std::regex_search(text, refusal)) << text << " from " << m;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(text.rfind("network error: ", 0), 0u) << text;
        }
    }
    EXPECT_EQ(wire::network_error({ErrorKind::timeout, "x"}), "network error: the connection timed out");
    // This message names an address and a port; the page gets a fixed sentence instead.
    EXPECT_EQ(wire::network_error({ErrorKind::transport, messages[1]}), "network error: the server could not be reached");
}

// Some cases differ in one point only: the same data passes with POST and is refused with GET, and
// a scheme in capitals is still accepted.
TEST(HttpWire, RefusesWhatMustNotLeaveWithTheWordsOfARefusal) {
    struct Case {
        const char* config;
        bool ok;
    } cases[] = {
        {R"({"url": "http://127.0.0.1:8080/a"})", true},
        {R"({"url": "HTTPS://Example.COM/x", "method": "POST", "data": "eA=="})", true},
        {R"({"url": "ftp://127.0.0.1/file"})", false},
        {R"({"url": "file:///etc/passwd"})", false},
        {R"({"url": "data:text/plain,hi"})", false},
        {R"({"url": "plim://localhost/index.html"})", false},
        {R"({"url": "/relative"})", false},
        {R"({"url": "http:///nohost"})", true},  // the URL rules forgive the extra slash: host "nohost"
        {R"({"url": "http://a/", "headers": [["X-Evil", "a\r\nHost: b"]]})", false},
        {R"({"url": "http://a/", "headers": [["Bad Name", "v"]]})", false},
        {R"({"url": "http://a/", "headers": [["only-name"]]})", false},
        {R"({"url": "http://a/", "method": "CONNECT"})", false},
        {R"({"url": "http://a/", "method": "GET", "data": "eA=="})", false},
        {R"({"url": "http://a/", "method": "POST", "data": "not base64!"})", false},
        {R"({"url": "http://a/", "maxRedirections": -1})", false},
        {R"({"url": "http://a/", "connectTimeout": "soon"})", false},
    };
    for (const auto& c : cases) {
        auto r = wire::read_request(json::parse(c.config));
        EXPECT_EQ(bool(r), c.ok) << c.config << (r ? "" : " → " + r.error());
        // Even a wrongly typed number has to be refused in these words.
        if (!r) { EXPECT_NE(r.error().find("not allowed by the http plugin's scope"), std::string::npos) << r.error(); }
    }
}

TEST(HttpWire, SplitsAuthorizationOutAndLeavesTransportHeadersToTheTransport) {
    auto r = wire::read_request(json::parse(R"({"url": "http://a/", "method": "POST", "data": "aGk=",
        "headers": [["User-Agent", "Plim"], ["authorization", "Basic eA=="], ["Host", "evil"],
                    ["Content-Length", "99"], ["Accept-Encoding", "identity"], ["X-A", "1"]],
        "maxRedirections": 0, "connectTimeout": 1500})"));
    ASSERT_TRUE(r) << r.error();
    // Six headers go in and two stay: authorization moves to its own field despite the lower case,
    // while Host, Content-Length and Accept-Encoding are dropped.
    ASSERT_EQ(r->headers.size(), 2u);
    EXPECT_EQ(r->headers[0].name, "User-Agent");
    EXPECT_EQ(r->headers[1].name, "X-A");
    EXPECT_EQ(r->authorization, "Basic eA==");
    EXPECT_EQ(r->body, "hi");
    // Zero redirections means that redirects are not followed at all.
    EXPECT_FALSE(r->follow_redirects);
    EXPECT_EQ(r->connect_timeout.count(), 1500);
    // The page's "identity" was dropped with its header, so it does not turn decompression off.
    EXPECT_TRUE(r->decompress);
}

TEST(HttpWire, Base64RoundTripsEveryLengthAndByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Lengths 0 to 5 meet each remainder by three twice, and so each amount of padding; 255 needs
    // none and 256 needs two signs.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
        std::string in = all.substr(0, n);
        auto out = wire::base64_decode(wire::base64_encode(in));
        ASSERT_TRUE(out) << n;
        EXPECT_EQ(*out, in) << n;
    }
    // A known pair, because a round trip alone would also pass if encoder and decoder shared the
    // same mistake.
    EXPECT_EQ(wire::base64_encode("hi"), "aGk=");
    // Decoding is strict: missing or misplaced padding, padding alone, data after padding and a
    // space are each refused.
    for (const char* bad : {"a", "aGk", "a=Gk", "aG=k", "====", "aGk=aGk=", "aG k"})
        EXPECT_FALSE(wire::base64_decode(bad)) << bad;
}

TEST(HttpWire, HeaderBytesBecomeCodePointsOfTheSameValue) {
    // Byte 0xE9 becomes code point U+00E9, which takes the two bytes C3 A9 in UTF-8.
    EXPECT_EQ(wire::bytes_as_latin1("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(wire::bytes_as_latin1("\xc3\xa9"), "\xc3\x83\xc2\xa9");  // UTF-8 on the wire reads as two characters
    EXPECT_EQ(wire::reason_phrase(404), "Not Found");
    // An unknown status gives an empty phrase, not an error.
    EXPECT_EQ(wire::reason_phrase(599), "");
}

}  // namespace
