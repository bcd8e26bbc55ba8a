// Side-by-side run: a remux session through the proxy (register, then play "/live") against ffmpeg
// reading the same origin directly with the same arguments and the same credentials. Prints the
// time to the first byte at the start, the middle and near the end of a film, and the throughput
// of a whole film, each with its ratio proxy / direct (medians of several runs, orders alternated).
//
//   remux_session_bench [runs]     (the origin runs as a child: this program in "origin" mode)

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/child.hpp"
#include "core/runtime.hpp"
#include "vod_audio_proxy/commands.hpp"
#include "vod_audio_proxy/converter_args.hpp"
#include "vod_audio_proxy/origin.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The origin's route is set up with this value and both clients send it, so one constant keeps the
// three in step.
const std::string kAuth = "Bearer bench";
const std::string kAgent = "PlimBench/1";
constexpr double kFilmSeconds = 120;

// Origin mode: serves the film at /film.mkv with ranges, Authorization required, reached through
// 127.0.0.2; prints that port and runs until killed.
int origin(const std::string& file) {
    // The route is given the address of this string, so it has to stay in place while the origin
    // serves. Loading the film beforehand also keeps disk reads out of the measured answers.
    static std::string bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    auto route = remuxtest::FileRoute::serving(&bytes, kAuth);
    remuxtest::RemoteOrigin o({{"/film.mkv", route.fn()}});
    // This line is the handshake: the parent blocks until it has read up to the newline. std::endl
    // flushes it, which matters because stdout is a pipe here.
    std::cout << o.remote_url("/film.mkv") << std::endl;
    for (;;) std::this_thread::sleep_for(1h);
}

// When a coroutine throws, co_spawn still hands its completion a default-constructed result.
// Wrapping T in an optional supplies one even if T has no default constructor.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> a) {
    co_return co_await std::move(a);
}

// Runs the coroutine on the shared runtime and blocks the calling thread until it ends; get()
// rethrows what it threw. Call it from outside the runtime, since a blocked runtime thread could
// be the one the coroutine needs.
template <class T>
T sync(asio::awaitable<T> a) {
    return std::move(*asio::co_spawn(asio::make_strand(core::Runtime::get().executor()), as_optional(std::move(a)),
                                     asio::use_future).get());
}

// Times count from one start, taken before any work of the run. register_ms stays 0 for direct
// runs, and bytes holds only what had arrived when reading stopped if the film was not read whole.
struct Run {
    double register_ms = 0;
    double first_byte_ms = 0;
    double total_ms = 0;
    std::size_t bytes = 0;
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The clock starts before registration, so first_byte_ms includes it: 5 ms to register and 80 ms
// more until data gives 85. With whole false, reading stops at the first body bytes.
Run through_proxy(vod_audio_proxy::VodAudioProxyState& state, const std::string& url, double start, bool whole) {
    Run r;
    const auto t0 = Clock::now();
    vod_audio_proxy::RemuxRequest req;
    req.url = url;
    req.user_agent = kAgent;
    req.authorization = kAuth;
    // The same index as the second argument of build_ffmpeg_args in direct(); the two must agree
    // for the runs to do equal work.
    req.audio_stream_index = 1;
    req.start_seconds = start;
    auto reg = sync(vod_audio_proxy::register_vod_audio_remux(state, req));
    r.register_ms = ms_since(t0);
    if (!reg) {
        std::cerr << "register: " << reg.error() << "\n";
        std::exit(1);
    }
    // The player is a plain blocking socket on this thread, as the direct run's reader is a pipe:
    // the proxy's runtime is left to the proxy.
    const std::string live = std::string(reg->at("playbackUrl").as_string());
    const auto port = static_cast<unsigned short>(std::stoi(live.substr(17)));
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(sock, asio::buffer("GET " + live.substr(live.find('/', 7)) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port) + "\r\nConnection: close\r\n\r\n"));
    std::vector<char> buf(65536);
    std::string head;
    bool in_body = false;
    boost::system::error_code ec;
    for (;;) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        std::size_t body = n;
        if (!in_body) {
            // The blank line that ends the headers may be split between reads, so they are
            // gathered until it is found. What follows it came with this read: with 200 bytes in
            // head and the blank line at 146, 50 are body.
            head.append(buf.data(), n);
            auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                in_body = true;
                body = head.size() - (end + 4);
            } else {
                body = 0;
            }
        }
        if (body && r.bytes == 0) r.first_byte_ms = ms_since(t0);
        r.bytes += body;  // chunk framing included: a few bytes per 64 KiB
        // Checked after counting, because the read that fails may follow the last data. End of
        // stream arrives as an error too; "Connection: close" in the request makes it mark the end
        // of the answer.
        if (ec || (!whole && r.bytes)) break;
    }
    // Taken before unregistering, so the cleanup is not timed.
    r.total_ms = ms_since(t0);
    (void)sync(vod_audio_proxy::unregister_vod_audio_remux(state, std::string(reg->at("sessionId").as_string())));
    return r;
}

// Timing starts before the spawn, so ffmpeg's own start-up counts here, as registration does on
// the proxy's side.
Run direct(const std::string& ffmpeg, const std::string& url, double start, bool whole) {
    Run r;
    const auto t0 = Clock::now();
    core::SpawnSpec spec;
    spec.program = ffmpeg;
    // ffmpeg applies options to the next file named after them, so these go ahead of the list that
    // names the input. Each header line must end in CRLF.
    spec.args = {"-user_agent", kAgent, "-headers", "Authorization: " + kAuth + "\r\n"};
    for (auto& a : vod_audio_proxy::build_ffmpeg_args(url, 1, false, start)) spec.args.push_back(a);
    spec.out = core::Stdio::pipe;
    auto child = core::Child::spawn(spec, core::Runtime::get().executor());
    if (!child) std::exit(1);
    auto out = child->take_stdout();
    std::vector<char> buf(65536);
    boost::system::error_code ec;
    for (;;) {
        std::size_t n = out->read_some(asio::buffer(buf), ec);
        if (n && r.bytes == 0) r.first_byte_ms = ms_since(t0);
        r.bytes += n;
        if (ec || (!whole && r.bytes)) break;
    }
    r.total_ms = ms_since(t0);
    // After a first-byte run ffmpeg may still be writing. Closing the pipe and killing it ends the
    // work, and the wait below keeps it from overlapping the next run.
    out.reset();
    child->kill();
    (void)sync(child->wait());
    return r;
}

// Takes a copy, so the caller's order is kept. The list must not be empty; an even count gives the
// upper middle value, so {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "origin") return origin(argv[2]);
    // std::atoi gives 0 for text that is not a number; the minimum of 1 keeps median() from
    // getting an empty list.
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    auto dir = std::filesystem::temp_directory_path() / ("plim-remux-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto film = (dir / "film.mkv").string();
    // At 25 frames a second, "-g 50" puts a keyframe at least every 2 s, so each start position
    // has one close before it. The noise keeps the video from compressing to almost nothing.
    std::string make = "ffmpeg -v error -y -f lavfi -i 'testsrc=size=640x360:rate=25,noise=alls=20:allf=t' "
                       "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=44100 "
                       "-t " + std::to_string(kFilmSeconds) + " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 50 "
                       "-c:a:0 ac3 -ac:a:0 6 -c:a:1 aac -ac:a:1 1 '" + film + "'";
    std::fprintf(stderr, "making the film...\n");
    if (std::system(make.c_str()) != 0) return 1;

    // The origin in its own process.
    core::SpawnSpec os;
    // Resolving the link finds this program whatever the working directory or argv[0].
    os.program = std::filesystem::read_symlink("/proc/self/exe").string();
    os.args = {"origin", film};
    os.out = core::Stdio::pipe;
    auto origin_child = core::Child::spawn(os, core::Runtime::get().executor());
    if (!origin_child) return 1;
    auto origin_out = origin_child->take_stdout();
    std::string url;
    char ch;
    boost::system::error_code pec;
    while (origin_out->read_some(asio::buffer(&ch, 1), pec) == 1 && ch != '\n') url += ch;
    // Nothing was read: the origin ended before printing its address.
    if (url.empty()) return 1;

    auto state = vod_audio_proxy::make_state();
    // The page asks for availability first, so registrations find the converter cached.
    (void)sync(vod_audio_proxy::vod_audio_remux_available(*state, std::nullopt));
    const std::string ffmpeg = "ffmpeg";
    // Warm both paths once (page cache, server start).
    (void)through_proxy(*state, url, 0, false);
    (void)direct(ffmpeg, url, 0, false);

    std::printf("film: %.0f s, %.1f MB; %d runs each, medians\n", kFilmSeconds,
                std::filesystem::file_size(film) / 1e6, runs);
    // With a film of 120 s these are 0, 60 and 112 s.
    const std::pair<const char*, double> positions[] = {{"start", 0}, {"middle", kFilmSeconds / 2}, {"near the end", kFilmSeconds - 8}};
    for (auto& [name, at] : positions) {
        std::vector<double> p, d, reg;
        for (int i = 0; i < runs; ++i) {
            auto proxy_run = [&] {
                auto r = through_proxy(*state, url, at, false);
                p.push_back(r.first_byte_ms);
                reg.push_back(r.register_ms);
            };
            // Even rounds run the proxy first and odd ones ffmpeg, so a drift in machine load or
            // caches does not favour one side.
            if (i % 2) {
                d.push_back(direct(ffmpeg, url, at, false).first_byte_ms);
                proxy_run();
            } else {
                proxy_run();
                d.push_back(direct(ffmpeg, url, at, false).first_byte_ms);
            }
        }
        std::printf("first byte at %-12s (%5.0f s): proxy %7.1f ms (registration %.1f ms), direct %7.1f ms, ratio %.2f (target <= 1.20)\n",
                    name, at, median(p), median(reg), median(d), median(p) / median(d));
    }
    std::vector<double> p, d;
    std::size_t pbytes = 0, dbytes = 0;
    for (int i = 0; i < runs; ++i) {
        auto a = through_proxy(*state, url, 0, true);
        auto b = direct(ffmpeg, url, 0, true);
        // Bytes per second in units of a million: 30,000,000 bytes in 1,500 ms give 20 MB/s. The
        // time includes start-up on both sides.
        p.push_back(a.bytes / (a.total_ms / 1000.0) / 1e6);
        d.push_back(b.bytes / (b.total_ms / 1000.0) / 1e6);
        pbytes = a.bytes;
        dbytes = b.bytes;
    }
    std::printf("throughput, whole film: proxy %.1f MB/s (%zu bytes), direct %.1f MB/s (%zu bytes), ratio %.2f (target >= 0.90)\n",
                median(p), pbytes, median(d), dbytes, median(p) / median(d));
    std::fflush(stdout);

    // Sessions are shut down before the origin they read from is killed.
    vod_audio_proxy::shutdown(*state);
    origin_child->kill();
    (void)sync(origin_child->wait());
    std::filesystem::remove_all(dir);
    return 0;
}
