#pragma once
// What the HTTP plugin turns page requests and network answers into: pure functions, any thread.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/result.hpp"

namespace shell::plugins::http_wire {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is not accepted.
std::optional<std::string> base64_decode(std::string_view text);

// Header bytes as the page's ByteStrings: each byte one code point (U+0000..U+00FF), in UTF-8.
std::string bytes_as_latin1(std::string_view bytes);

// The standard reason phrase of a status ("" for codes without one).
std::string_view reason_phrase(long status);

// The page's request: {method, url, headers: [[name, value]...], data: Base64 | null,
// maxRedirections?, connectTimeout?}. Fails with the shell's refusal (its text speaks of the
// plugin's scope or of what is not allowed) for anything that must not leave: an address that is
// not http(s) with a host, a malformed header. Headers the transport sets itself are left out.
core::Result<core::http::Request> read_request(const boost::json::value& config);

// A failure of a request that was sent, as the page sees it. Never the words of a refusal by the
// shell ("scope", "not allowed", "plugin", "invoke", "ipc"): callers decide from them whether a
// POST may be sent again. Carries no host, address or other outside text.
std::string network_error(const core::http::Error& e);

}  // namespace shell::plugins::http_wire
