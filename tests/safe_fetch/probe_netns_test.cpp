// The manifest probe against "public" and private addresses. This program runs only inside the
// user, network and mount namespace that ProbeNamespace.RunsTheNamespaceTests (probe_test.cpp)
// makes with `unshare -rnm`: there, 11.22.33.7, 11.22.33.8 and 10.1.2.3 live on the
// namespace's own loopback device, a small name server answers on 127.0.0.1:53 and
// /etc/resolv.conf is bind-mounted to it. Started anywhere else it refuses to touch the network
// set-up and fails.
#include "safe_fetch/probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/test_util.hpp"
#include "safe_fetch/commands.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs the coroutine to its end and hands back its result, so a test reads like plain calls. The
// limits pass through clamp_limits first: a max_bytes of 0 reaches the probe as 1, and a timeout
// below 500 ms as 500.
core::Result<safe_fetch::ManifestProbe> probe(const std::string& url, std::uint64_t timeout_ms = 5000,
                                              std::uint64_t max_bytes = 1 << 20,
                                              std::optional<std::string> ua = std::nullopt,
                                              std::optional<std::string> referer = std::nullopt) {
    return testutil::run(safe_fetch::probe(url, ua, referer, safe_fetch::clamp_limits(timeout_ms, max_bytes)));
}

// A success is turned into text such as "(answered 200)", so comparing it with an expected error
// fails with a readable message and r.error() is not called on a result that holds a value.
std::string error_of(const core::Result<safe_fetch::ManifestProbe>& r) {
    return r ? "(answered " + std::to_string(r->status) + ")" : r.error();
}

bool inside() { return std::getenv("PLIM_PROBE_NAMESPACE") != nullptr; }

std::string gzip(std::string_view text) {
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer in place of
    // its own wrapper, which is what Content-Encoding: gzip announces.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case up front, so the single deflate call with Z_FINISH
    // below can write the whole stream without a loop.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct SeenRequest {
    std::string path;
    std::string head;
    // Names match without regard to case, while the value keeps the case it was sent in: lowering
    // changes no lengths, so an offset found in lower_head is valid in head. The leading "\r\n"
    // ties the match to the start of a line. A header sent with no value gives an empty string, a
    // missing one gives nullopt, and the tests tell the two apart.
    std::optional<std::string> header(std::string_view name) const {
        std::string lower_head;
        for (char ch : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string key = "\r\n" + std::string(name) + ":";
        for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto at = lower_head.find(key);
        if (at == std::string::npos) return std::nullopt;
        auto start = head.find_first_not_of(' ', at + key.size());
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// A bare HTTP/1.1 server on one address: counts connections, logs requests, and lets a handler
// write whatever answer bytes it likes (connection closed afterwards).
class TinyServer {
public:
    using Handler = std::function<asio::awaitable<void>(tcp::socket&, const SeenRequest&)>;

    // Port 0 lets the kernel choose a free port, which is read back once the socket is bound.
    // Listening starts before the constructor returns, so a test can connect at once. The state is
    // held by shared_ptr because the accept loop and the sessions run on the shared runtime and
    // may outlive this object.
    TinyServer(const std::string& address, Handler handler)
        : state_(std::make_shared<State>(core::Runtime::get().io())) {
        state_->handler = std::move(handler);
        tcp::endpoint ep(asio::ip::make_address(address), 0);
        state_->acceptor.open(ep.protocol());
        state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
        state_->acceptor.bind(ep);
        state_->acceptor.listen();
        port_ = state_->acceptor.local_endpoint().port();
        asio::co_spawn(state_->acceptor.get_executor(), accept_loop(state_), asio::detached);
    }
    ~TinyServer() {
        // The close is posted so that it runs on the acceptor's own executor, and the lambda keeps
        // the state alive until then. Closing makes the pending accept fail, which ends
        // accept_loop. Sessions already started are not waited for.
        asio::post(state_->acceptor.get_executor(), [s = state_] { s->acceptor.close(); });
    }
    std::uint16_t port() const { return port_; }
    // Counted at accept, before a byte is read, so even a connection that sends no request shows
    // up. That makes it the stricter check for "nobody connected" than an empty request log.
    int connections() const { return state_->connections; }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lk(state_->mu);
        return state_->seen;
    }

private:
    struct State {
        explicit State(asio::io_context& io) : acceptor(io) {}
        tcp::acceptor acceptor;
        Handler handler;
        std::atomic<int> connections{0};
        mutable std::mutex mu;
        std::vector<SeenRequest> seen;
    };

    static asio::awaitable<void> accept_loop(std::shared_ptr<State> s) {
        for (;;) {
            auto [ec, sock] = co_await s->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            // Errors arrive as values here; the one caused by the destructor's close is the normal
            // way out of the loop.
            if (ec) co_return;
            ++s->connections;
            // Each connection gets its own coroutine, so an answer that is being held back does
            // not stop further accepts.
            asio::co_spawn(s->acceptor.get_executor(), session(s, std::move(sock)), asio::detached);
        }
    }
    static asio::awaitable<void> session(std::shared_ptr<State> s, tcp::socket sock) {
        std::string buf;
        auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        SeenRequest req;
        // n counts up to and including the blank line, while buf may already hold bytes beyond it.
        // A peer that leaves before completing its head has returned above and is not logged.
        req.head = buf.substr(0, n);
        // The path lies between the first two spaces: in "GET /r/3 HTTP/1.1" they are at 3 and 8,
        // so four characters from index 4 give "/r/3".
        auto sp1 = req.head.find(' ');
        auto sp2 = req.head.find(' ', sp1 + 1);
        req.path = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            // The request is logged before the handler answers, so a test that has its answer also
            // finds the request in requests().
            std::lock_guard lk(s->mu);
            s->seen.push_back(req);
        }
        // A handler that throws still leads to the shutdown below, so the client sees the
        // connection end instead of waiting for its deadline.
        try {
            co_await s->handler(sock, req);
        } catch (...) {
        }
        boost::system::error_code ignored;
        // For an answer without Content-Length this end of stream is what tells the client that
        // the body is complete.
        sock.shutdown(tcp::socket::shutdown_both, ignored);
    }

    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
};

// The bytes are taken by value because asio::buffer only points at them: the copy lives in this
// coroutine's frame until the write is done. The error is returned as a value and dropped, since a
// probe that refuses a large body may hang up in the middle of it.
asio::awaitable<void> write_raw(tcp::socket& sock, std::string bytes) {
    co_await asio::async_write(sock, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
}

// With with_length = false the body's size is not announced and runs until the connection closes,
// so a cap can be enforced only by counting what arrives.
std::string answer(std::string status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                   bool with_length = true) {
    std::string out = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
    for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A DNS server for the namespace: A records from a table (a function of how often the name was
// asked), an empty answer for other types, NXDOMAIN for unknown names, or no answer at all.
class DnsServer {
public:
    // silent is looked at first and suppresses the reply whatever the other fields say. Known with
    // no addresses means the name exists without A records, which differs from NXDOMAIN.
    struct Reply {
        std::vector<std::string> a;  // empty with known = false: NXDOMAIN
        bool known = true;
        bool silent = false;
    };
    using Table = std::function<Reply(const std::string& name, int times_asked)>;

    explicit DnsServer(Table table) : table_(std::move(table)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(53);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) throw std::runtime_error("dns bind");
        // The receive gives up every 100 ms so that serve() can look at stop_ again; without it a
        // quiet socket would keep the destructor's join waiting forever.
        timeval tv{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started last, when the socket is bound and its timeout set, because serve() uses both
        // from its first pass.
        thread_ = std::thread([this] { serve(); });
    }
    ~DnsServer() {
        // Stop, join, then close: the thread may still be inside recvfrom, so the descriptor has
        // to stay open until it has finished.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Counts A questions only, so a resolver that also asks for IPv6 addresses does not raise the
    // number. A name that was not asked for gives 0.
    int a_queries(const std::string& name) {
        std::lock_guard lk(mu_);
        return asked_[name];
    }

private:
    void serve() {
        unsigned char q[512];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // A DNS header is 12 bytes. The same test covers the -1 of a receive timeout, which
            // leads back to the check of stop_.
            if (n < 12) continue;
            std::size_t i = 12;
            std::string name;
            while (i < std::size_t(n) && q[i] != 0) {
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<char*>(q + i + 1), q[i]);
                i += q[i] + 1;
            }
            // The name is a run of labels, each led by its length. For pub.test, i goes from 12
            // over the 3-byte label to 16 and over the 4-byte label to 21, where the zero byte
            // stands; the type is then at 22 and 23, the class at 24 and 25, and qend is 26.
            std::size_t qend = i + 5;  // zero byte, type, class
            if (qend > std::size_t(n)) continue;
            int qtype = (q[i + 1] << 8) | q[i + 2];
            // Resolvers may send any mix of case, and both the table and the counter compare names
            // exactly.
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Stays 0 for questions other than type A; the first A question for a name passes 1 to
            // the table, which is what the rebind.test entry counts on.
            int times = 0;
            if (qtype == 1) {
                std::lock_guard lk(mu_);
                times = ++asked_[name];
            }
            Reply r = table_(name, times);
            if (r.silent) continue;
            // The reply starts as a copy of the header and question, which keeps the query's id so
            // that the resolver can match it. Whatever followed the question, such as an EDNS
            // record, is cut off, so the authority and additional counts must be zeroed below.
            std::string out(reinterpret_cast<char*>(q), qend);
            // 0x81 marks a response and repeats "recursion desired". In the next byte 0x80 is
            // "recursion available" with code 0, and 0x83 is the same with code 3, NXDOMAIN.
            out[2] = static_cast<char>(0x81);
            out[3] = static_cast<char>(r.known ? 0x80 : 0x83);
            // A question of another type for a known name gets success with no records, so the
            // resolver settles for the A records and does not treat the name as missing.
            std::size_t count = (qtype == 1 && r.known) ? r.a.size() : 0;
            out[6] = 0;
            out[7] = static_cast<char>(count);
            out[8] = out[9] = out[10] = out[11] = 0;
            for (std::size_t k = 0; k < count; ++k) {
                in_addr addr{};
                ::inet_pton(AF_INET, r.a[k].c_str(), &addr);
                // 0xC00C points back to offset 12, the name in the question, so it need not be
                // repeated. Then come type A, class IN, a lifetime of 0 so that the record is not
                // to be cached, and a data length of 4.
                const unsigned char rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
                out.append(reinterpret_cast<const char*>(rr), sizeof rr);
                // inet_pton already left the four bytes in network order, so they are copied as
                // they lie in memory.
                out.append(reinterpret_cast<const char*>(&addr), 4);
            }
            ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    }

    Table table_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards asked_, which the server thread raises while the test thread reads it. The table is
    // called without holding it.
    std::mutex mu_;
    std::map<std::string, int> asked_;
};

constexpr const char* kPublic = "11.22.33.7";  // outside every refused range; only in this namespace
constexpr const char* kProxy = "11.22.33.8";
constexpr const char* kPrivate = "10.1.2.3";

// The addresses and the resolver file are set up once for the suite, while the servers are made
// anew for each test, so every test starts with connection and query counts of zero. The private
// server is a canary: it would answer happily, and the tests check that it was not reached.
class ProbeInside : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This must stay ahead of everything else: the commands below change the network and
        // mounts of whatever namespace the process is in.
        if (!inside()) throw std::runtime_error("not inside the test's own namespace (PLIM_PROBE_NAMESPACE unset)");
        auto sh = [](const std::string& cmd) {
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
        };
        // The loopback device of a new network namespace starts out down, and nothing could be
        // reached through it.
        sh("ip link set lo up");
        sh(std::string("ip addr add ") + kPublic + "/32 dev lo");
        sh(std::string("ip addr add ") + kProxy + "/32 dev lo");
        sh(std::string("ip addr add ") + kPrivate + "/32 dev lo");
        // The process id keeps parallel runs from writing the same file.
        const std::string resolv = "/tmp/plim-probe-resolv-" + std::to_string(::getpid());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before it is mounted. One attempt of 3 seconds is far longer than the 500 ms deadline
        // used with silent.test, so the two cannot be confused.
        std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n";
        // The mount holds on to the file itself, not its name, which is why the name can be
        // removed right afterwards.
        if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("bind mount of resolv.conf failed");
        ::unlink(resolv.c_str());
    }

    void SetUp() override {
        ASSERT_TRUE(inside());
        canary_ = std::make_unique<TinyServer>(kPrivate, [](tcp::socket& s, const SeenRequest&) -> asio::awaitable<void> {
            co_await write_raw(s, answer("200 OK", "private"));
        });
        proxy_ = std::make_unique<TinyServer>(kProxy, [](tcp::socket& s, const SeenRequest&) -> asio::awaitable<void> {
            co_await write_raw(s, answer("200 OK", "via proxy"));
        });
        // Not a coroutine itself: it only passes on the one that serve() returns, so nothing
        // depends on the closure's captures after the call.
        server_ = std::make_unique<TinyServer>(kPublic, [this](tcp::socket& s, const SeenRequest& r) {
            return serve(s, r);
        });
        dns_ = std::make_unique<DnsServer>([](const std::string& name, int times) -> DnsServer::Reply {
            if (name == "pub.test") return {{kPublic}};
            if (name == "private.test") return {{kPrivate}};
            // One good and one bad address under the same name: the probe has to refuse the name,
            // not pick the public one.
            if (name == "mixed.test") return {{kPublic, kPrivate}};
            // The first A question gets the public address and each later one the private address.
            if (name == "rebind.test") return times <= 1 ? DnsServer::Reply{{kPublic}} : DnsServer::Reply{{kPrivate}};
            if (name == "silent.test") return {{}, true, true};
            return {{}, false};
        });
    }

    std::string pub(const std::string& path, const std::string& host = "pub.test") const {
        return "http://" + host + ":" + std::to_string(server_->port()) + path;
    }
    std::string canary_url(const std::string& path = "/") const {
        return "http://" + std::string(kPrivate) + ":" + std::to_string(canary_->port()) + path;
    }

    // The public server's answers by path (plain function: the coroutine below only writes).
    std::string response_for(const std::string& p) const {
        if (p == "/hello") return answer("200 OK", "#EXTM3U\n", {{"Content-Type", "application/vnd.apple.mpegurl"}});
        // The number is the count of redirects still to come: /r/3 leads to /r/2, /r/1 and /r/0,
        // which answers. The Location is a bare path, so the probe must resolve it against the
        // current URL.
        if (p.rfind("/r/", 0) == 0) {
            int left = std::stoi(p.substr(3));
            if (left == 0) return answer("200 OK", "arrived");
            return answer("302 Found", "", {{"Location", "/r/" + std::to_string(left - 1)}});
        }
        if (p == "/to-private") return answer("302 Found", "", {{"Location", canary_url("/")}});
        if (p == "/to-ftp") return answer("301 Moved", "", {{"Location", "ftp://pub.test/x"}});
        if (p == "/302-bare") return answer("302 Found", "");
        if (p == "/304-bare") return answer("304 Not Modified", "", {}, false);
        // The raw UTF-8 bytes in this Location are not valid in a URL; the probe is expected to
        // treat the header as missing.
        if (p == "/bad-location") return answer("302 Found", "", {{"Location", "/caf\xc3\xa9"}});
        if (p == "/one") return answer("200 OK", "a");
        if (p == "/two") return answer("200 OK", "ab", {}, false);
        if (p == "/announced") return answer("200 OK", std::string(5000, 'x'));
        // The 10,000 equal bytes shrink to well under 100, so the announced length passes a cap of
        // 100 and only counting the unpacked bytes can catch it.
        if (p == "/gzip") return answer("200 OK", gzip(std::string(10'000, 'x')), {{"Content-Encoding", "gzip"}});
        if (p == "/gzip-small") return answer("200 OK", gzip("#EXTM3U gz"), {{"Content-Encoding", "gzip"}});
        if (p == "/unannounced") return answer("200 OK", std::string(200, 'y'), {}, false);
        // 4,194,305 bytes, one more than the most that clamp_limits allows, whatever cap the
        // caller asks for.
        if (p == "/4mib-plus-one") return answer("200 OK", std::string((4 << 20) + 1, 'z'), {}, false);
        if (p == "/404") return answer("404 Not Found", "missing", {{"Content-Type", "text/plain"}});
        if (p == "/latin1") return answer("200 OK", "caf\xe9", {{"Content-Type", "text/plain; charset=caf\xe9"}});
        if (p == "/headers") return answer("200 OK", "ok");
        if (p == "/slow-head") return answer("200 OK", "late");
        return answer("404 Not Found", "");
    }

    asio::awaitable<void> serve(tcp::socket& s, const SeenRequest& r) {
        // The answer is built before the wait. A test for /slow-head is over long before 3 seconds
        // pass, so this coroutine can resume when the fixture is gone; by then it uses only the
        // session's socket and its own bytes.
        std::string bytes = response_for(r.path);
        if (r.path == "/slow-head") {
            asio::steady_timer t(co_await asio::this_coro::executor, 3s);
            co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        co_await write_raw(s, std::move(bytes));
    }

    std::unique_ptr<TinyServer> server_, canary_, proxy_;
    std::unique_ptr<DnsServer> dns_;
};

TEST_F(ProbeInside, FetchesFromPublicAddressesAndAnswersStatusTypeAndBody) {
    auto r = probe(pub("/hello"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, "application/vnd.apple.mpegurl");
    EXPECT_EQ(r->body, "#EXTM3U\n");

    // Numeric hosts in every form are the same public address, looked up by nobody.
    for (std::string host : {std::string(kPublic), std::string("185999623"), std::string("0xb.22.33.7"),
                             std::string("11.22.8455")}) {
        // 185999623 is 11·2^24 + 22·2^16 + 33·2^8 + 7, 0xb is 11, and the last part of 11.22.8455
        // fills two bytes, as 33·256 + 7 = 8455. All of them mean 11.22.33.7.
        SCOPED_TRACE(host);
        auto lit = probe(pub("/hello", host));
        ASSERT_TRUE(lit) << lit.error();
        EXPECT_EQ(lit->body, "#EXTM3U\n");
    }

    auto nf = probe(pub("/404"));
    ASSERT_TRUE(nf) << nf.error();
    // An HTTP error status is still an answer: the caller gets status and body, not a failed
    // result.
    EXPECT_EQ(nf->status, 404);
    EXPECT_EQ(nf->body, "missing");

    auto latin = probe(pub("/latin1"));
    ASSERT_TRUE(latin) << latin.error();
    // The byte 0xE9 alone is not valid UTF-8 and becomes U+FFFD, written here as its three bytes.
    // A content type with such a byte is dropped entirely.
    EXPECT_EQ(latin->body, "caf\xEF\xBF\xBD");
    EXPECT_EQ(latin->content_type, std::nullopt);

    auto gz = probe(pub("/gzip-small"));
    ASSERT_TRUE(gz) << gz.error();
    EXPECT_EQ(gz->body, "#EXTM3U gz");
}

TEST_F(ProbeInside, SendsUserAgentAndRefererOnlyWhenNotEmpty) {
    ASSERT_TRUE(probe(pub("/headers"), 5000, 1000, std::string("Probe/1"), std::string("https://page.test/")));
    ASSERT_TRUE(probe(pub("/headers"), 5000, 1000, std::string(""), std::string("")));
    auto seen = server_->requests();
    // The probes run one after the other, so index 0 is the request with values and index 1 the
    // one with empty strings.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("User-Agent"), "Probe/1");
    EXPECT_EQ(seen[0].header("Referer"), "https://page.test/");
    // The header must carry the name from the URL, although the connection goes to an address that
    // was looked up beforehand.
    EXPECT_EQ(seen[0].header("Host"), "pub.test:" + std::to_string(server_->port()));
    EXPECT_EQ(seen[1].header("Referer"), std::nullopt);
    auto ua = seen[1].header("User-Agent");
    // Either no header or an empty one is accepted. The value is streamed only on failure, when ua
    // is sure to hold something.
    EXPECT_TRUE(!ua || ua->empty()) << *ua;
}

TEST_F(ProbeInside, RefusesNonPublicAddressesBeforeConnecting) {
    struct Case {
        std::string url;
        std::string error;  // a prefix
    };
    // Covers a private literal, the same address with a hexadecimal first part, names that resolve
    // to it wholly or in part, and redirects that lead to a private address or another scheme. The
    // last two show that each hop is checked, not just the first URL.
    const std::vector<Case> cases = {
        {canary_url(), "BLOCKED:hostname resolves to a non-public address"},
        {"http://0x0a.1.2.3:" + std::to_string(canary_->port()) + "/", "BLOCKED:hostname resolves to a non-public address"},
        {"http://private.test:" + std::to_string(canary_->port()) + "/", "BLOCKED:hostname resolves to a non-public address"},
        {pub("/hello", "mixed.test"), "BLOCKED:hostname resolves to a non-public address"},
        {pub("/hello", "unknown.test"), "OTHER:dns resolution failed: "},
        {pub("/to-private"), "BLOCKED:hostname resolves to a non-public address"},
        {pub("/to-ftp"), "BLOCKED:url must be http or https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = probe(c.url);
        // rfind from position 0 is a prefix test; the resolver's own wording after "dns resolution
        // failed: " is left open.
        EXPECT_EQ(error_of(r).rfind(c.error, 0), 0u) << error_of(r);
    }
    EXPECT_EQ(canary_->connections(), 0);
    // Only the two redirecting paths reached the public server.
    EXPECT_EQ(server_->connections(), 2);
}

TEST_F(ProbeInside, ConnectsOnlyToTheAddressItVetted) {
    // The name answers public once and private afterwards: a second lookup by the client would
    // reach the private canary.
    auto r = probe(pub("/hello", "rebind.test"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "#EXTM3U\n");
    // A single question for the whole probe shows that the address that was checked is the one
    // that was connected to.
    EXPECT_EQ(dns_->a_queries("rebind.test"), 1);
    EXPECT_EQ(canary_->connections(), 0);
    // The next probe looks up again, gets the private answer and stops there.
    EXPECT_EQ(error_of(probe(pub("/hello", "rebind.test"))), "BLOCKED:hostname resolves to a non-public address");
    EXPECT_EQ(canary_->connections(), 0);
}

TEST_F(ProbeInside, IgnoresProxiesNamedByTheEnvironment) {
    const std::string proxy = "http://" + std::string(kProxy) + ":" + std::to_string(proxy_->port());
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(var, proxy.c_str(), 1);
    auto r = probe(pub("/hello"));
    // Removed before the first ASSERT, which returns from the test on failure and would leave the
    // variables set for the tests that follow.
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "#EXTM3U\n");
    EXPECT_EQ(proxy_->connections(), 0);
}

TEST_F(ProbeInside, FollowsThreeRedirectsAndRefusesTheFourth) {
    auto three = probe(pub("/r/3"));
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->body, "arrived");
    // /r/4 would need a fourth redirect before it could answer, and that one is refused even
    // though its target is public.
    EXPECT_EQ(error_of(probe(pub("/r/4"))), "OTHER:too many redirects");
    EXPECT_EQ(error_of(probe(pub("/302-bare"))), "OTHER:redirect missing location");
    // 304 counts as a redirect here like any other 3xx, so without a Location it gives the same
    // error.
    EXPECT_EQ(error_of(probe(pub("/304-bare"))), "OTHER:redirect missing location");
    EXPECT_EQ(error_of(probe(pub("/bad-location"))), "OTHER:redirect missing location");
}

TEST_F(ProbeInside, HoldsTheBodyToItsCap) {
    struct Case {
        std::string path;
        std::uint64_t max_bytes;
        std::string error;  // empty: answered
    };
    // A cap of 0 is raised to 1, so one byte passes and two do not. The cap is inclusive: 5000
    // bytes fit a cap of 5000. An announced length over the cap is refused by its header, while
    // the other oversized bodies are caught as they are read, hence the two messages.
    const std::vector<Case> cases = {
        {"/one", 0, ""},
        {"/two", 0, "TOO_LARGE:body exceeded cap"},
        {"/announced", 100, "TOO_LARGE:content-length exceeds cap"},
        {"/announced", 5000, ""},
        {"/gzip", 100, "TOO_LARGE:body exceeded cap"},
        {"/unannounced", 100, "TOO_LARGE:body exceeded cap"},
        {"/4mib-plus-one", 100ull << 20, "TOO_LARGE:body exceeded cap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " cap " + std::to_string(c.max_bytes));
        auto r = probe(pub(c.path), 5000, c.max_bytes);
        if (c.error.empty()) EXPECT_TRUE(r) << r.error();
        else EXPECT_EQ(error_of(r), c.error);
    }
}

TEST_F(ProbeInside, OneDeadlineBoundsTheLookupAndTheExchange) {
    // The name server never answers (the resolver would wait 3 s): the deadline ends the wait.
    EXPECT_EQ(error_of(probe(pub("/hello", "silent.test"), 500)), "TIMEOUT:deadline exceeded");
    // The server takes 3 s for its head: the hop's limit is the time left.
    auto slow = probe(pub("/slow-head"), 500);
    // Only the prefix is compared, so either a deadline or a client timeout may word the rest.
    EXPECT_EQ(error_of(slow).rfind("TIMEOUT:", 0), 0u) << error_of(slow);
}

TEST_F(ProbeInside, TheCommandAnswersTheProbeAsJson) {
    auto r = testutil::run(safe_fetch::probe_manifest(pub("/hello"), std::nullopt, std::nullopt, 5000, 1000));
    ASSERT_TRUE(r) << r.error();
    // Compares the whole text, so key names, their order and the escaping are all fixed. In the
    // raw string \n is a backslash and an n, as JSON writes a line break.
    EXPECT_EQ(boost::json::serialize(*r),
              R"({"status":200,"contentType":"application/vnd.apple.mpegurl","body":"#EXTM3U\n"})");
}

}  // namespace
