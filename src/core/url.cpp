/*
 * Parses, normalises, resolves and compares URLs, accepting the loose spellings browsers accept
 * and producing strict URIs. parse() cleans the text, splits off the scheme, lets split_absolute()
 * normalise the parts into Pieces, and has assemble() join and check them with Boost.URL.
 * resolve() turns a reference into strict form, resolves it against the base, and sends the result
 * through parse() again. The origin checks and for_log() build on the parsed form. Failures come
 * back as a Result with a short text, and no state is kept between calls.
 */
#include "core/url.hpp"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace core::url {

namespace urls = boost::urls;

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Valid only for characters is_hex() accepts: 'b' gives 1 + 10 = 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

enum class Part { userinfo, path, query, fragment };

bool rfc_allowed(unsigned char c, Part part) {
    if (is_alpha(c) || is_digit(c)) return true;
    static constexpr std::string_view unreserved_extra = "-._~";
    static constexpr std::string_view sub_delims = "!$&'()*+,;=";
    if (unreserved_extra.find(c) != std::string_view::npos) return true;
    if (sub_delims.find(c) != std::string_view::npos) return true;
    if (c == ':') return true;
    // In userinfo a raw '@' or '/' would end the part early, so both must be encoded there.
    if (part == Part::userinfo) return false;
    if (c == '@' || c == '/') return true;
    return (part == Part::query || part == Part::fragment) && c == '?';
}

// Percent-encodes what a URI may not carry in `part`; keeps valid escapes.
std::string encode(std::string_view s, Part part) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        // Only '%' is copied here; the two digits pass rfc_allowed() on the next turns. A '%'
        // without two hex digits is itself encoded, so "%zz" becomes "%25zz". Encoding twice
        // changes nothing, which resolve() needs because it sends encoded text through parse().
        if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += '%';
            continue;
        }
        if (rfc_allowed(c, part)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, "A". An incomplete escape is kept as it stands.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Cuts leading/trailing C0 controls and spaces, drops tabs and line breaks.
std::string clean_input(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// The scheme at the start of `s` (lower-cased) and the rest after ':', if `s` starts with one.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    std::string scheme;
    for (char c : s.substr(0, i)) scheme += lower(c);
    return std::make_pair(scheme, s.substr(i + 1));
}

// WHATWG IPv4 number: decimal, 0x hex or leading-0 octal. Fails on anything else.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // A bare "0x" counts as zero.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        v = v * radix + d;
        // Leaving early keeps v from overflowing on long input. The value returned is above every
        // limit parse_ipv4() checks, so the address is still refused.
        if (v > 0xFFFFFFFFull * 256) return v;  // too large for any part; keep it large
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        // Runs at least once, so the result is never empty and callers may use back(). "a." gives
        // "a" and an empty part.
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is allowed.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> nums;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return fail("invalid IPv4 address");
        nums.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return fail("invalid IPv4 address");
    // The last number fills all the bytes the others leave: 32 bits when it stands alone, 8 bits
    // when there are four parts. The shift relies on there being one to four numbers, which the
    // checks above ensure.
    std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
    if (nums.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t v = nums.back();
    // "127.1" starts from 1 and adds 127 << 24, which is written as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
    return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// The host of a special URL in its serialised form.
Result<std::string> special_host(std::string_view raw) {
    if (raw.empty()) return fail("empty host");
    if (raw.front() == '[') {
        if (raw.back() != ']') return fail("invalid IPv6 address");
        auto a = urls::parse_ipv6_address(raw.substr(1, raw.size() - 2));
        if (!a) return fail("invalid IPv6 address");
        return "[" + a->to_string() + "]";
    }
    // Decoded before the checks below, so an escaped delimiter such as "%2F" is refused like a
    // plain one.
    std::string domain = percent_decode(raw);
    bool ascii = true;
    for (unsigned char c : domain)
        if (c >= 0x80) ascii = false;
    std::string ascii_domain;
    if (ascii) {
        for (char c : domain) ascii_domain += lower(c);
        // Labels already in punycode are checked the way non-ASCII input is.
    }
    if (!ascii || ascii_domain.find("xn--") != std::string::npos) {
        char* out = nullptr;
        // The nontransitional mapping is tried first, and the transitional one only when that
        // fails. The result is allocated by libidn2 and must be released with idn2_free().
        int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK) {
            rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
        }
        if (rc != IDN2_OK || !out) return fail("invalid domain character");
        ascii_domain.clear();
        for (char* p = out; *p; ++p) ascii_domain += lower(*p);
        idn2_free(out);
    }
    if (ascii_domain.empty()) return fail("empty host");
    // Checked on the final ASCII form, because decoding and IDNA mapping can both produce
    // characters that were not in the input.
    static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    for (unsigned char c : ascii_domain)
        if (c <= 0x20 || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos)
            return fail("invalid domain character");
    // Comes last so that it sees the mapped, lower-case name: "0X7F.1" ends as 127.0.0.1.
    if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
    return ascii_domain;
}

// Resolves "." and ".." segments of an absolute path ("%2e" counts as ".").
std::string remove_dot_segments(std::string_view path) {
    auto is_dot = [](std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; };
    auto is_dotdot = [&](std::string_view seg) {
        if (seg.size() < 2) return false;
        std::string l;
        for (char c : seg) l += lower(c);
        return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
    };
    // Holds views into path, which must start with '/'. Empty segments are kept, so "/a//b" stays
    // as it is and "/a/" keeps its final slash through an empty last segment.
    std::vector<std::string_view> out;
    std::size_t i = 1;  // skip the leading '/'
    bool trailing = false;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        bool last = slash == std::string_view::npos;
        if (is_dotdot(seg)) {
            // ".." at the root has nothing to remove and is dropped.
            if (!out.empty()) out.pop_back();
            // A dot segment in last place names a directory, so the result ends in '/': "/a/b/.."
            // becomes "/a/".
            trailing = last;
        } else if (is_dot(seg)) {
            trailing = last;
        } else {
            out.push_back(seg);
            trailing = false;
        }
        if (last) break;
        i = slash + 1;
    }
    std::string r;
    for (auto seg : out) {
        r += '/';
        r.append(seg);
    }
    if (trailing || r.empty()) r += '/';
    return r;
}

struct Pieces {
    std::string scheme;
    std::optional<std::string> authority;  // serialised userinfo@host:port
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Result<Pieces> split_absolute(std::string scheme, std::string_view rest) {
    Pieces p;
    p.scheme = std::move(scheme);
    const bool special = is_special(p.scheme);
    // The fragment is cut off first because it may contain '?', and the query next because it may
    // contain '/', '@' and ':'. What is left holds only authority and path.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        p.fragment = encode(rest.substr(hash + 1), Part::fragment);
        rest = rest.substr(0, hash);
    }
    std::string head(rest);
    std::size_t q = head.find('?');
    if (q != std::string::npos) {
        p.query = encode(std::string_view(head).substr(q + 1), Part::query);
        head.resize(q);
    }
    // Runs after the query is taken out, so a backslash there is percent-encoded and not turned
    // into a slash.
    if (special)
        for (char& c : head)
            if (c == '\\') c = '/';
    std::string_view h(head);
    bool has_authority;
    if (special && p.scheme != "file") {
        while (!h.empty() && h.front() == '/') h.remove_prefix(1);
        has_authority = true;
    } else {
        has_authority = h.substr(0, 2) == "//";
        if (has_authority) h.remove_prefix(2);
    }
    if (has_authority) {
        std::size_t end = h.find('/');
        std::string_view auth = h.substr(0, end);
        h = end == std::string_view::npos ? std::string_view() : h.substr(end);
        std::string userinfo;
        // The last '@' ends the userinfo and earlier ones are encoded: "u@x@h" becomes "u%40x@h".
        std::size_t at = auth.rfind('@');
        if (at != std::string_view::npos) {
            userinfo = encode(auth.substr(0, at), Part::userinfo);
            auth = auth.substr(at + 1);
        }
        std::string_view host = auth, port;
        std::size_t colon = auth.rfind(':');
        std::size_t bracket = auth.rfind(']');
        // A colon inside brackets belongs to an IPv6 address. In "[::1]:8080" the last colon comes
        // after the bracket and starts the port; in "[::1]" it does not.
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            host = auth.substr(0, colon);
            port = auth.substr(colon + 1);
        }
        std::string host_text;
        if (special && p.scheme != "file") {
            auto sh = special_host(host);
            if (!sh) return fail(sh.error());
            host_text = *sh;
        } else if (p.scheme == "file") {
            if (!host.empty()) {
                auto sh = special_host(host);
                if (!sh) return fail(sh.error());
                host_text = *sh == "localhost" ? std::string() : *sh;
            }
        } else {
            host_text = encode(host, Part::userinfo);
        }
        std::string port_text;
        if (!port.empty()) {
            if (port.find_first_not_of("0123456789") != std::string_view::npos) return fail("invalid port number");
            std::string_view digits = port;
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            // With leading zeros gone, the length test runs first and keeps std::stoul() to at
            // most 99999, so it cannot throw for range.
            if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return fail("invalid port number");
            auto def = default_port(p.scheme);
            unsigned long n = std::stoul(std::string(digits));
            if (!def || *def != n) port_text = std::to_string(n);
        }
        std::string a;
        if (!userinfo.empty()) a += userinfo + "@";
        a += host_text;
        if (!port_text.empty()) a += ":" + port_text;
        p.authority = std::move(a);
    }
    std::string path = encode(h, Part::path);
    // A special URL always gets a path, at least "/". For other schemes an empty path stays empty,
    // and without an authority a path such as the one in "mailto:x" gets no slash and skips the
    // dot-segment step.
    if ((special || has_authority) && (path.empty() || path.front() != '/')) {
        if (special || !path.empty()) path.insert(path.begin(), '/');
    }
    if (!path.empty() && path.front() == '/') path = remove_dot_segments(path);
    p.path = std::move(path);
    return p;
}

Result<urls::url> assemble(const Pieces& p) {
    std::string s = p.scheme + ":";
    if (p.authority) s += "//" + *p.authority;
    s += p.path;
    if (p.query) s += "?" + *p.query;
    if (p.fragment) s += "#" + *p.fragment;
    // The last check on the joined text, which must be a strict URI by now. The parsed result only
    // views s, so it is copied into an owning url before s goes away.
    auto r = urls::parse_uri(s);
    if (!r) return fail("invalid URL");
    return urls::url(*r);
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_http(const urls::url_view& u) { return u.scheme() == "http" || u.scheme() == "https"; }

std::optional<std::uint16_t> effective_port(const urls::url_view& u) {
    if (u.has_port() && !u.port().empty()) return u.port_number();
    return default_port(u.scheme());
}

Result<urls::url> parse(std::string_view text) {
    // Must stay alive until split_absolute() returns, because sc->second points into it.
    std::string input = clean_input(text);
    auto sc = split_scheme(input);
    if (!sc) return fail("relative URL without a base");
    auto pieces = split_absolute(sc->first, sc->second);
    if (!pieces) return fail(pieces.error());
    return assemble(*pieces);
}

Result<urls::url> resolve(const urls::url_view& base, std::string_view reference) {
    std::string input = clean_input(reference);
    const std::string base_scheme(base.scheme());
    if (auto sc = split_scheme(input)) {
        // "http:path" against an http base is a relative reference in the URL Standard.
        bool relative_same_scheme = is_special(sc->first) && sc->first == base_scheme && !sc->second.empty() &&
                                    sc->second.front() != '/' && sc->second.front() != '\\';
        if (!relative_same_scheme) return parse(input);
        // sc->second points into input, so a separate string is built before input is replaced.
        // "http:a/b" against an http base goes on as "a/b".
        input = std::string(sc->second);
    }
    const bool special = is_special(base_scheme);
    std::string frag, query;
    bool has_frag = false, has_query = false;
    std::size_t hash = input.find('#');
    if (hash != std::string::npos) {
        // Fragment and query are encoded and cut off before backslashes are changed, in the same
        // order as in split_absolute().
        frag = encode(std::string_view(input).substr(hash + 1), Part::fragment);
        has_frag = true;
        input.resize(hash);
    }
    std::size_t q = input.find('?');
    if (q != std::string::npos) {
        query = encode(std::string_view(input).substr(q + 1), Part::query);
        has_query = true;
        input.resize(q);
    }
    if (special)
        for (char& c : input)
            if (c == '\\') c = '/';
    if (input.substr(0, 2) == "//") {
        std::string abs = base_scheme + ":" + input;
        if (has_query) abs += "?" + query;
        if (has_frag) abs += "#" + frag;
        return parse(abs);
    }
    std::string ref = encode(input, Part::path);
    // A first segment with ':' would read as a scheme; "./" keeps it a path.
    if (!ref.empty() && ref.front() != '/' && ref.find(':') < ref.find('/')) ref.insert(0, "./");
    if (has_query) ref += "?" + query;
    if (has_frag) ref += "#" + frag;
    auto rr = urls::parse_relative_ref(ref);
    if (!rr) return fail("invalid URL");
    urls::url out;
    auto res = urls::resolve(base, *rr, out);
    if (!res) return fail("invalid URL");
    // Parsing once more gives the result the same host, port and path form as a URL passed to
    // parse() directly.
    return parse(out.buffer());
}

bool is_same_origin(const urls::url_view& a, const urls::url_view& b) {
    if (a.scheme() != b.scheme()) return false;
    if (a.has_authority() != b.has_authority()) return false;
    // Compares the text as stored, so two spellings of one host match only when both are
    // normalised, as parse() does for special schemes.
    if (a.has_authority() && a.encoded_host() != b.encoded_host()) return false;
    return effective_port(a) == effective_port(b);
}

bool is_same_origin(std::string_view a, std::string_view b) {
    auto ua = parse(a);
    auto ub = parse(b);
    // Text that does not parse has no origin and matches nothing, not even itself.
    if (!ua || !ub) return false;
    return is_same_origin(*ua, *ub);
}

std::string for_log(std::string_view text) {
    auto u = parse(text);
    // The text itself is not repeated, since without a parse there is no telling which part of it
    // is a password.
    if (!u) return "(an address that does not parse)";
    std::string out(u->scheme());
    out += ':';
    if (u->has_authority()) {
        out += "//";
        out += u->encoded_host_and_port();
    }
    out += u->encoded_path();
    return out;
}

}  // namespace core::url
