/*
 * Checks parse(), resolve(), is_same_origin() and for_log() of core::url, with one table of inputs
 * and expected results for each. Parsing is expected to repair and normalise its input, so results
 * are compared as serialised text and failures by their exact error text. In the first two tests
 * an unexpected success or failure ends the test at that row, while a mere difference in text is
 * reported and the loop goes on.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* input;
    const char* expected;  // serialised form, or the error text when `ok` is false
    // True by default, so only the failing rows at the end of the table spell it out.
    bool ok = true;
};

TEST(Url, ParsesTheWayBrowsersDo) {
    const ParseCase cases[] = {
        {"http://Example.COM/a", "http://example.com/a"},
        {"HTTP://example.com", "http://example.com/"},
        {"  \x01http://example.com/x \t", "http://example.com/x"},
        {"http://exa\tmple.com/p\na\rth", "http://example.com/path"},
        {"http:\\\\example.com\\a\\b?q=\\", "http://example.com/a/b?q=%5C"},
        {"http:example.com/a", "http://example.com/a"},
        {"https:///example.com", "https://example.com/"},
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:443/", "https://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://example.com:0080/", "http://example.com/"},
        {"http://example.com:/", "http://example.com/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0x7f.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:8000/", "http://[::1]:8000/"},
        {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
        {"http://%65xample.com/", "http://example.com/"},
        {"http://example.com/a/./b/../c", "http://example.com/a/c"},
        {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
        {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"},
        {"http://example.com/%41%zz", "http://example.com/%41%25zz"},
        {"http://u:p@example.com/", "http://u:p@example.com/"},
        {"file:///tmp/x", "file:///tmp/x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"example.com/path", "relative URL without a base", false},
        {"/just/a/path", "relative URL without a base", false},
        {"", "relative URL without a base", false},
        {"http://", "empty host", false},
        {"http://example.com:99999/", "invalid port number", false},
        {"http://example.com:12a/", "invalid port number", false},
        {"http://1.2.3.256/", "invalid IPv4 address", false},
        {"http://1.2.3.4.5/", "invalid IPv4 address", false},
        {"http://[1::2::3]/", "invalid IPv6 address", false},
        {"http://exa mple.com/", "invalid domain character", false},
        {"http://exa%20mple.com/", "invalid domain character", false},
    };
    for (const auto& c : cases) {
        auto r = core::url::parse(c.input);
        if (c.ok) {
            // The streamed r.error() is evaluated only if the assertion fails, so a good result is
            // not asked for its error.
            ASSERT_TRUE(r) << c.input << " → " << r.error();
            EXPECT_EQ(r->buffer(), c.expected) << c.input;
        } else {
            ASSERT_FALSE(r) << c.input << " parsed as " << r->buffer();
            EXPECT_EQ(r.error(), c.expected) << c.input;
        }
    }
}

TEST(Url, ResolvesReferencesAgainstABase) {
    // The base path ends in "page" without a slash, so a relative path replaces that last segment:
    // "other" lands in /dir/ and "../up" climbs from /dir/ to the root. A lone query keeps the
    // path and replaces x=1. "http:same-scheme" is taken as relative because its scheme equals the
    // base's.
    auto base = core::url::parse("http://example.com/dir/page?x=1");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"other", "http://example.com/dir/other"},
        {"../up", "http://example.com/up"},
        {"/abs?y=2", "http://example.com/abs?y=2"},
        {"?only=query", "http://example.com/dir/page?only=query"},
        {"//cdn.example.net/v", "http://cdn.example.net/v"},
        {"https://secure.example.com:443/z", "https://secure.example.com/z"},
        {"\\back\\slash", "http://example.com/back/slash"},
        {"http:same-scheme", "http://example.com/dir/same-scheme"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {" spaced name ", "http://example.com/dir/spaced%20name"},
        {"a:b/c", "a:b/c"},  // a scheme of its own
        {"./a:b", "http://example.com/dir/a:b"},
    };
    for (auto [ref, want] : cases) {
        auto r = core::url::resolve(*base, ref);
        ASSERT_TRUE(r) << ref << " → " << r.error();
        EXPECT_EQ(r->buffer(), want) << ref;
    }
}

TEST(Url, SameOriginComparesSchemeHostAndEffectivePort) {
    // Both sides are parsed first, so two equal strings that are no URLs still give false. User
    // info, path, query and fragment do not count. foo has no default port, so a missing port
    // differs from port 1.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"http://Example.com/a", "http://example.COM:80/b?c#d", true},
        {"https://example.com/", "https://EXAMPLE.com:443/x", true},
        {"http://u:p@example.com/", "http://example.com/", true},
        {"http://127.1:8080/", "http://127.0.0.1:8080/x", true},
        {"http://example.com/", "https://example.com/", false},
        {"http://example.com:8080/", "http://example.com/", false},
        {"http://example.com/", "http://www.example.com/", false},
        {"example.com", "example.com", false},
        {"http://example.com/", "not a url", false},
        {"foo://host/a", "foo://host/b", true},
        {"foo://host:1/a", "foo://host/b", false},
    };
    for (auto [a, b, same] : cases) EXPECT_EQ(core::url::is_same_origin(a, b), same) << a << " vs " << b;
}

TEST(Url, ForLogKeepsSchemeHostAndPathOnly) {
    // User info, query and fragment are dropped, since they can carry passwords and sign-in codes.
    // Input that does not parse is replaced by a fixed text instead of being echoed, because it
    // may hold a code too.
    const std::pair<const char*, const char*> cases[] = {
        {"https://portal.tv/signin?code=AB12-CD34#x", "https://portal.tv/signin"},
        {"http://u:p@127.0.0.2:8080/player_api.php?username=AB12&password=AB12", "http://127.0.0.2:8080/player_api.php"},
        {"plim://localhost/settings/?tab=account", "plim://localhost/settings/"},
        {"HTTP://Example.COM", "http://example.com/"},
        {"not an address with code=AB12", "(an address that does not parse)"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(core::url::for_log(in), out) << in;
}

}  // namespace
