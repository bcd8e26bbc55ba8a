/*
 * Masks credentials by passing the text through five scanners, each reading the output of the one
 * before. replace_matches offers a position to a rule, which either appends the masked form and
 * says where to resume, or appends nothing and lets one character be copied unchanged. The rules
 * keep no state between calls, so a new one only has to follow that contract and be added to the
 * chain in redact_secrets.
 */
#include "core/redact.hpp"

#include <array>
#include <optional>

namespace core {

namespace {

constexpr std::array<std::string_view, 9> query_names = {"username", "user",  "password", "pass",  "token",
                                                         "auth",     "key",   "api_key",  "apikey"};
// hls may stand before hlsr because stream_path wants a slash right after the segment name, so
// /hlsr/ fails as hls and goes on to its own entry.
constexpr std::array<std::string_view, 6> stream_segments = {"live", "movie", "series", "timeshift", "hls", "hlsr"};
constexpr std::array<std::string_view, 11> json_names = {
    "password", "pass",         "token",         "code",          "pin",           "access_token",
    "refresh_token", "accessToken", "refreshToken", "playbackToken", "playback_token"};
constexpr std::array<std::string_view, 2> header_names = {"authorization", "x-profile-pin"};
constexpr std::array<std::string_view, 3> auth_schemes = {"basic", "bearer", "digest"};

// These plain comparisons do not depend on the locale, and the bytes of multi-byte UTF-8
// characters match none of them.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view prefix) {
    // Needs at <= s.size(), otherwise the unsigned subtraction wraps round and the loop reads past
    // the end. Callers pass at most the size itself, which leaves 0 characters and fails here.
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (lower(s[at + k]) != lower(prefix[k])) return false;
    return true;
}

// A rule tries a match at `at`; on success it appends the replacement and answers the match's end.
using Rule = std::optional<std::size_t> (*)(std::string_view, std::size_t, std::string&);

// Runs one rule over the whole text, left to right, each match replaced, as a global replace does.
std::string replace_matches(std::string_view s, Rule rule) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (auto end = rule(s, i, out)) {
            // Resuming at the match's end keeps a rule from scanning its own replacement. The end
            // must lie beyond i, or the loop would not finish.
            i = *end;
            continue;
        }
        out += s[i++];
    }
    return out;
}

// The end of a run of characters that are none of `stops` and not white space.
std::size_t run_end(std::string_view s, std::size_t at, std::string_view stops) {
    while (at < s.size() && !space(s[at]) && stops.find(s[at]) == std::string_view::npos) ++at;
    return at;
}

std::optional<std::size_t> user_info(std::string_view s, std::size_t i, std::string& out) {
    if (s.substr(i, 2) != "//") return std::nullopt;
    std::size_t end = run_end(s, i + 2, "/@?#");
    if (end == i + 2 || end >= s.size() || s[end] != '@') return std::nullopt;
    out += "//***@";
    return end + 1;
}

std::optional<std::size_t> query_secret(std::string_view s, std::size_t i, std::string& out) {
    // The name must begin a word: in monkey=1 the letter before key is a word character, so
    // nothing is masked.
    if (i > 0 && word(s[i - 1])) return std::nullopt;
    for (auto name : query_names) {
        if (!starts_with_nocase(s, i, name) || i + name.size() >= s.size() || s[i + name.size()] != '=') continue;
        out.append(s.substr(i, name.size()));
        out += "=***";
        // An empty value matches too: token=&a=1 becomes token=***&a=1, and the '&' is left for
        // the main loop to copy.
        return run_end(s, i + name.size() + 1, "&#");
    }
    return std::nullopt;
}

std::optional<std::size_t> stream_path(std::string_view s, std::size_t i, std::string& out) {
    if (s[i] != '/') return std::nullopt;
    for (auto seg : stream_segments) {
        std::size_t p = i + 1;
        if (!starts_with_nocase(s, p, seg) || p + seg.size() >= s.size() || s[p + seg.size()] != '/') continue;
        std::size_t first = p + seg.size() + 1;
        std::size_t first_end = run_end(s, first, "/?#");
        if (first_end == first || first_end >= s.size() || s[first_end] != '/') continue;
        std::size_t second = first_end + 1;
        std::size_t second_end = run_end(s, second, "/?#");
        // The second segment needs a slash after it: /live/bob/pw/7.ts becomes
        // /live/<redacted>/<redacted>/7.ts, but /movie/12/info ends without one and stays whole.
        if (second_end == second || second_end >= s.size() || s[second_end] != '/') continue;
        out += '/';
        // Copied from the text, not from the table, so the original letter case survives.
        out.append(s.substr(p, seg.size()));
        out += "/<redacted>/<redacted>/";
        return second_end + 1;
    }
    return std::nullopt;
}

// The end of a JSON string literal starting at `at` ("…", escapes allowed), or none.
std::optional<std::size_t> json_string_end(std::string_view s, std::size_t at) {
    if (at >= s.size() || s[at] != '"') return std::nullopt;
    for (std::size_t k = at + 1; k < s.size(); ++k) {
        if (s[k] == '"') return k + 1;
        if (s[k] == '\\') {
            // A backslash takes the next character with it, so \" does not close the literal. With
            // nothing or a line break after it, there is no literal to mask.
            if (k + 1 >= s.size() || s[k + 1] == '\n' || s[k + 1] == '\r') return std::nullopt;
            ++k;
        }
    }
    return std::nullopt;
}

// The end of -?\d+(\.\d+)? starting at `at`, or none.
std::optional<std::size_t> json_number_end(std::string_view s, std::size_t at) {
    std::size_t k = at;
    if (k < s.size() && s[k] == '-') ++k;
    std::size_t digits = k;
    while (k < s.size() && digit(s[k])) ++k;
    if (k == digits) return std::nullopt;
    // The dot belongs to the number only with a digit behind it: 12.5 is taken whole, while 12.
    // ends before the dot.
    if (k + 1 < s.size() && s[k] == '.' && digit(s[k + 1])) {
        k += 2;
        while (k < s.size() && digit(s[k])) ++k;
    }
    return k;
}

std::optional<std::size_t> json_secret(std::string_view s, std::size_t i, std::string& out) {
    if (s[i] != '"') return std::nullopt;
    for (auto name : json_names) {
        std::size_t k = i + 1;
        // The closing quote must follow directly, so "password" fails as pass and matches only its
        // own entry.
        if (!starts_with_nocase(s, k, name) || k + name.size() >= s.size() || s[k + name.size()] != '"') continue;
        k += name.size() + 1;
        while (k < s.size() && space(s[k])) ++k;
        if (k >= s.size() || s[k] != ':') continue;
        ++k;
        while (k < s.size() && space(s[k])) ++k;
        auto end = json_string_end(s, k);
        if (!end) end = json_number_end(s, k);
        // Other values, such as true, null, objects and arrays, are left alone.
        if (!end) continue;
        out.append(s.substr(i, k - i));
        // The mask is a quoted string even for a number, so "pin": 1234 becomes "pin": "***" and
        // the member keeps a valid JSON form.
        out += "\"***\"";
        return *end;
    }
    return std::nullopt;
}

std::optional<std::size_t> header_secret(std::string_view s, std::size_t i, std::string& out) {
    if (i > 0 && word(s[i - 1])) return std::nullopt;
    for (auto name : header_names) {
        if (!starts_with_nocase(s, i, name)) continue;
        std::size_t k = i + name.size();
        // Steps over the quote that closes a quoted name, as in "X-Profile-Pin": "1234".
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) ++k;
        while (k < s.size() && space(s[k])) ++k;
        if (k >= s.size() || (s[k] != ':' && s[k] != '=')) continue;
        ++k;
        while (k < s.size() && space(s[k])) ++k;
        // An opening quote stays outside the mask, and as quotes are among the stops the closing
        // one survives too, giving "X-Profile-Pin": "***".
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) ++k;
        constexpr std::string_view stops = "\"',;}&";
        // With a scheme and a value after it; else the whole run is the value.
        for (auto scheme : auth_schemes) {
            if (!starts_with_nocase(s, k, scheme)) continue;
            std::size_t v = k + scheme.size();
            // A scheme counts only with white space and a value after it. Authorization: Bearer
            // abc becomes Authorization: Bearer ***, but a lone Authorization: basic falls through
            // and has the word itself masked.
            if (v >= s.size() || !space(s[v])) continue;
            while (v < s.size() && space(s[v])) ++v;
            std::size_t end = run_end(s, v, stops);
            if (end == v) continue;
            out.append(s.substr(i, v - i));
            out += "***";
            return end;
        }
        std::size_t end = run_end(s, k, stops);
        if (end == k) continue;
        out.append(s.substr(i, k - i));
        out += "***";
        return end;
    }
    return std::nullopt;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
    std::string s = replace_matches(text, user_info);
    // Later passes may mask a value again: Authorization: token=abc becomes Authorization:
    // token=*** here and Authorization: *** in the header pass.
    s = replace_matches(s, query_secret);
    s = replace_matches(s, stream_path);
    s = replace_matches(s, json_secret);
    return replace_matches(s, header_secret);
}

}  // namespace core
