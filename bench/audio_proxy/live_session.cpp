// Side-by-side run: a live session through the proxy against `curl origin | ffmpeg …` with the same
// converter arguments, on the same paced origin. Prints time to first byte, CPU and memory, with ratios.
//
//   live_session_bench [seconds-of-media]     (the origin runs as a child: this program, "origin" mode)

#include <boost/asio.hpp>

#include <sys/resource.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "audio_proxy/commands.hpp"
#include "audio_proxy/proxy.hpp"
#include "audio_proxy/state.hpp"
#include "core/child.hpp"
#include "core/http_client.hpp"
#include "core/loopback_server.hpp"
#include "core/runtime.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Origin mode: serves the file at /live.ts paced over `seconds`, prints its port, runs until killed.
int origin(const std::string& file, double seconds) {
    std::ifstream in(file, std::ios::binary);
    auto bytes = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    core::loopback::Options o;
    o.routes.push_back({http::verb::get, "/live.ts", [bytes, seconds](core::loopback::Exchange&) -> asio::awaitable<core::loopback::Answer> {
                            core::loopback::Stream s;
                            s.head.result(http::status::ok);
                            auto pos = std::make_shared<std::size_t>(0);
                            const std::size_t step = 32 * 1024;
                            auto pace = std::chrono::microseconds(static_cast<long>(seconds * 1e6 * step / bytes->size()));
                            s.next = [bytes, pos, pace]() -> asio::awaitable<std::optional<core::Chunk>> {
                                if (*pos >= bytes->size()) co_return std::nullopt;
                                if (*pos > 0) {
                                    asio::steady_timer t(co_await asio::this_coro::executor, pace);
                                    co_await t.async_wait(asio::use_awaitable);
                                }
                                std::size_t n = std::min<std::size_t>(32 * 1024, bytes->size() - *pos);
                                core::Chunk c(bytes->substr(*pos, n));
                                *pos += n;
                                co_return c;
                            };
                            co_return s;
                        }, false});
    auto started = core::loopback::start(std::move(o));
    if (!started) return 1;
    std::cout << started->port << std::endl;
    for (;;) std::this_thread::sleep_for(1h);
}

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> a) {
    co_return co_await std::move(a);
}

// Runs a coroutine on the runtime and waits for its result.
template <class T>
T sync(asio::awaitable<T> a) {
    return std::move(*asio::co_spawn(asio::make_strand(core::Runtime::get().executor()), as_optional(std::move(a)),
                                     asio::use_future).get());
}

struct Run {
    double first_byte_ms = 0;
    std::size_t bytes = 0;
    double reader_cpu = 0;  // CPU of the reading thread, which counts in this process's figure
};

// Reads `url` to its end (or `limit`), noting the first byte. It stands in for the player, which
// runs outside the app: a plain blocking socket on this thread (HTTP/1.0, so the body is the raw
// bytes up to the close), so that its own cost adds as little as possible to the app's figure.
Run read_stream(const std::string& url, Clock::time_point t0, std::chrono::seconds limit) {
    Run r;
    const auto host_end = url.find('/', 7);
    const std::string host = url.substr(7, host_end - 7);
    const auto port = static_cast<unsigned short>(std::stoi(host.substr(host.find(':') + 1)));
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    boost::system::error_code ec;
    sock.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return r;
    const std::string req = "GET " + url.substr(host_end) + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    asio::write(sock, asio::buffer(req), ec);
    if (ec) return r;
    const int fd = sock.native_handle();
    const auto end = Clock::now() + limit;
    std::string head;
    bool in_body = false;
    std::vector<char> buf(65536);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        std::size_t body = static_cast<std::size_t>(n);
        if (!in_body) {
            head.append(buf.data(), body);
            const auto at = head.find("\r\n\r\n");
            if (at == std::string::npos) continue;
            in_body = true;
            body = head.size() - (at + 4);
        }
        if (body > 0 && r.bytes == 0) r.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        r.bytes += body;
    }
    return r;
}

Run read_http(const std::string& url, Clock::time_point t0, std::chrono::seconds limit) {
    const double cpu0 = cpu_seconds(RUSAGE_THREAD);
    Run r = read_stream(url, t0, limit);
    r.reader_cpu = cpu_seconds(RUSAGE_THREAD) - cpu0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "origin") return origin(argv[2], std::stod(argv[3]));
    const double seconds = argc >= 2 ? std::stod(argv[1]) : 10.0;
    auto dir = std::filesystem::temp_directory_path() / ("plim-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto media = (dir / "live.ts").string();
    std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=sample_rate=48000 -t " +
                       std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 25 -c:a ac3 -ac 6 -f mpegts '" + media + "'";
    if (std::system(make.c_str()) != 0) return 1;

    // The origin in its own process, so its CPU is not counted as the app's.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    core::SpawnSpec os;
    os.program = self;
    os.args = {"origin", media, std::to_string(seconds)};
    os.out = core::Stdio::pipe;
    auto origin_child = core::Child::spawn(os, core::Runtime::get().executor());
    if (!origin_child) return 1;
    auto origin_out = origin_child->take_stdout();
    std::string port_text;
    char ch;
    boost::system::error_code pec;
    while (origin_out->read_some(asio::buffer(&ch, 1), pec) == 1 && ch != '\n') port_text += ch;
    const int port = std::atoi(port_text.c_str());
    if (port <= 0) return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.ts";

    std::fprintf(stderr, "origin on port %d\n", port);
    // 1. Through the proxy.
    auto state = audio_proxy::make_state();
    // The page asks for availability at start-up, so the converter is resolved before a registration.
    (void)sync(audio_proxy::audio_transcode_available(*state, std::nullopt, false));
    double cpu0 = cpu_seconds(RUSAGE_SELF), kids0 = cpu_seconds(RUSAGE_CHILDREN);
    auto t0 = Clock::now();
    auto reg = sync(audio_proxy::register_audio_transcode(*state, url, std::nullopt, std::nullopt, std::nullopt));
    if (!reg) {
        std::cerr << reg.error() << "\n";
        return 1;
    }
    auto local = std::string(reg->at("localUrl").as_string());
    Run app = read_http(local, t0, std::chrono::seconds(static_cast<int>(seconds) + 5));
    auto id = std::string(reg->at("sessionId").as_string());
    // The converter ends with its input; let it be reaped so its CPU is counted.
    std::this_thread::sleep_for(500ms);
    (void)sync(audio_proxy::unregister_audio_transcode(*state, id));
    std::this_thread::sleep_for(500ms);
    double app_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    double app_ffmpeg_cpu = cpu_seconds(RUSAGE_CHILDREN) - kids0;

    std::fprintf(stderr, "proxy run done: %zu bytes\n", app.bytes);
    // 2. The peer: curl | ffmpeg with the same arguments.
    std::string args;
    for (auto& a : audio_proxy::build_ffmpeg_args()) args += " '" + a + "'";
    core::SpawnSpec peer;
    peer.program = "/bin/sh";
    peer.args = {"-c", "curl -s '" + url + "' | ffmpeg" + args};
    peer.out = core::Stdio::pipe;
    double kids1 = cpu_seconds(RUSAGE_CHILDREN);
    auto t1 = Clock::now();
    auto child = core::Child::spawn(peer, core::Runtime::get().executor());
    Run peer_run;
    {
        auto out = child->take_stdout();
        char buf[65536];
        boost::system::error_code ec;
        for (;;) {
            std::size_t n = out->read_some(asio::buffer(buf), ec);
            if (n && peer_run.bytes == 0) peer_run.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
            peer_run.bytes += n;
            if (ec) break;
        }
    }
    (void)sync(child->wait());
    double peer_cpu = cpu_seconds(RUSAGE_CHILDREN) - kids1;

    std::fprintf(stderr, "peer run done: %zu bytes\n", peer_run.bytes);
    // 3. A stalled player: memory held by one session whose player never reads.
    long rss0 = rss_kib();
    auto reg2 = sync(audio_proxy::register_audio_transcode(*state, url, std::nullopt, std::nullopt, std::nullopt));
    auto local2 = std::string(reg2->at("localUrl").as_string());
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(local2.substr(17)))});
    std::string req = "GET " + local2.substr(local2.find('/', 17)) + " HTTP/1.1\r\nHost: " + local2.substr(7, local2.find('/', 7) - 7) + "\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 2000));
    long stalled_mib = (rss_kib() - rss0) / 1024;
    audio_proxy::shutdown(*state);

    std::printf("first byte: proxy %.1f ms, curl|ffmpeg %.1f ms, ratio %.2f (difference %.1f ms)\n", app.first_byte_ms,
                peer_run.first_byte_ms, app.first_byte_ms / peer_run.first_byte_ms, app.first_byte_ms - peer_run.first_byte_ms);
    std::printf("bytes out: proxy %zu, curl|ffmpeg %zu\n", app.bytes, peer_run.bytes);
    std::printf("cpu: app itself %.3f s, its ffmpeg %.3f s, ratio app/ffmpeg %.1f %%; curl|ffmpeg %.3f s\n", app_cpu,
                app_ffmpeg_cpu, 100.0 * app_cpu / app_ffmpeg_cpu, peer_cpu);
    std::printf("cpu: of the app's figure, the bench's own reader %.3f s; without it %.3f s, ratio %.1f %%\n", app.reader_cpu,
                app_cpu - app.reader_cpu, 100.0 * (app_cpu - app.reader_cpu) / app_ffmpeg_cpu);
    std::fflush(stdout);
    std::printf("memory with a stalled player: %ld MiB over the baseline\n", stalled_mib);
    origin_child->kill();
    (void)sync(origin_child->wait());
    std::filesystem::remove_all(dir);
    return 0;
}
