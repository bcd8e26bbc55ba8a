// The manifest probe. Refusals that need no network run here on loopback; everything that must
// reach "public" addresses is in probe_netns_test.cpp, a program this test runs inside a user,
// network and mount namespace that it makes itself (`unshare -rnm`).
#include "safe_fetch/probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <sys/wait.h>

#include <cstdio>

#include "core/test_origin.hpp"
#include "core/test_util.hpp"

namespace {

namespace asio = boost::asio;

// The defaults, 5 seconds and 1 MiB, lie inside the range of clamp_limits and arrive unchanged.
core::Result<safe_fetch::ManifestProbe> probe(const std::string& url, std::uint64_t timeout_ms = 5000,
                                              std::uint64_t max_bytes = 1 << 20,
                                              std::optional<std::string> ua = std::nullopt,
                                              std::optional<std::string> referer = std::nullopt) {
    return testutil::run(safe_fetch::probe(url, ua, referer, safe_fetch::clamp_limits(timeout_ms, max_bytes)));
}

// Lets one comparison cover both outcomes: an unexpected answer shows its status in the failure
// message.
std::string error_of(const core::Result<safe_fetch::ManifestProbe>& r) {
    return r ? "(answered " + std::to_string(r->status) + ")" : r.error();
}

TEST(ProbeLimits, AreClamped) {
    struct Case {
        std::uint64_t timeout, bytes;
        std::int64_t want_ms;
        std::uint64_t want_bytes;
    };
    // The values sit on and next to each edge: 499 and 500 ms both give 500, and 10,001 is cut to
    // 10,000. The UINT64_MAX row checks that clamping comes before the change to signed
    // milliseconds; converted first, it would be -1 and come out as 500.
    const Case cases[] = {
        {0, 0, 500, 1},
        {499, 1, 500, 1},
        {500, 2, 500, 2},
        {10'000, 4'194'304, 10'000, 4'194'304},
        {10'001, 4'194'305, 10'000, 4'194'304},
        {60'000, 100ull << 20, 10'000, 4'194'304},
        {UINT64_MAX, UINT64_MAX, 10'000, 4'194'304},
    };
    for (const auto& c : cases) {
        auto l = safe_fetch::clamp_limits(c.timeout, c.bytes);
        EXPECT_EQ(l.time.count(), c.want_ms);
        EXPECT_EQ(l.max_bytes, c.want_bytes);
    }
}

TEST(ProbeOnLoopback, RefusesWithoutConnecting) {
    // Answers every path, so a probe that did connect would succeed and leave an entry in seen().
    testutil::Origin origin({{"/{*rest}", [](core::loopback::Exchange&) -> asio::awaitable<core::loopback::Answer> {
                                  co_return testutil::Origin::text(boost::beast::http::status::ok, "#EXTM3U");
                              }}});
    const std::string port = std::to_string(origin.port());
    struct Case {
        std::string url;
        std::string error;  // a prefix
    };
    const std::vector<Case> cases = {
        {"ftp://198.51.100.7/list.m3u8", "BLOCKED:url must be http or https"},
        {"file:///etc/passwd", "BLOCKED:url must be http or https"},
        {"data:text/plain,hi", "BLOCKED:url must be http or https"},
        {"not a url", "OTHER:"},
        {"http://127.0.0.1:" + port + "/a.m3u8", "BLOCKED:hostname resolves to a non-public address"},
        {"http://localhost:" + port + "/a.m3u8", "BLOCKED:hostname resolves to a non-public address"},
        {"http://0x7f.1:" + port + "/a.m3u8", "BLOCKED:hostname resolves to a non-public address"},
        {"http://2130706433:" + port + "/a.m3u8", "BLOCKED:hostname resolves to a non-public address"},
        {"http://10.1.2.3:" + port + "/", "BLOCKED:hostname resolves to a non-public address"},
        {"http://[::1]:" + port + "/", "OTHER:dns resolution failed: "},
        {"http://[::ffff:127.0.0.1]:" + port + "/", "OTHER:dns resolution failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = probe(c.url);
        EXPECT_EQ(error_of(r).rfind(c.error, 0), 0u) << error_of(r);
    }
    // The error texts alone would not show that nothing was sent; the origin's empty log does.
    EXPECT_TRUE(origin.seen().empty());
}

TEST(ProbeNamespace, RunsTheNamespaceTests) {
    // Tries out the very unshare call used below, since a system can have the tool and still
    // forbid the namespaces.
    if (std::system("unshare -rnm true >/dev/null 2>&1") != 0 || std::system("command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "user, network and mount namespaces (unshare -rnm) or the ip tool are not available here; "
                        "the probe's network tests did not run";
    // The variable stands before unshare and is inherited by the test program, which refuses to
    // run without it. Standard error joins the pipe so that failures show up in out.
    std::string cmd = std::string("PLIM_PROBE_NAMESPACE=1 unshare -rnm -- '") + PROBE_NETNS_TESTS +
                      "' --gtest_brief=1 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t k = std::fread(buf, 1, sizeof buf, p)) out.append(buf, k);
    // All output has been read to its end by now; waiting earlier could hang on a child blocked by
    // a full pipe.
    int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // Skipped tests also end with exit code 0, so the status alone would let them through.
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    EXPECT_NE(out.find("PASSED"), std::string::npos) << out;
}

}  // namespace
