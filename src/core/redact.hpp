#pragma once
// Credential redaction for every native log line: the same five rules, in the same order, as the
// pages' redactor (web/src/lib/core/redact.ts), and the same table of cases tests both.
//
// 1. user information in an address: "//user:pass@" → "//***@";
// 2. query parameters named username, user, password, pass, token, auth, key, api_key, apikey
//    (any case, not inside a longer word): the value → "***";
// 3. stream-address credentials: "/live/", "/movie/", "/series/", "/timeshift/", "/hls/", "/hlsr/"
//    followed by two segments and a slash → the two segments "<redacted>";
// 4. JSON members password, pass, token, code, pin, access_token, refresh_token, accessToken,
//    refreshToken, playbackToken, playback_token with a string or number value → "***";
// 5. header-form secrets: Authorization and X-Profile-Pin with ":" or "=" → the value "***", a
//    Basic, Bearer or Digest scheme kept.
//
// Hand-written scanners, linear in the text (no regular-expression engine: a 10 MB line must not
// exhaust the stack). White space means ASCII white space here.

#include <string>
#include <string_view>

namespace core {

std::string redact_secrets(std::string_view text);

}  // namespace core
