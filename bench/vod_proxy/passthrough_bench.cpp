// Pass-through throughput: curl reads a film-like Matroska file (with text-subtitle tracks, so the
// tee scans every byte) through the proxy, and straight from the origin; the runs alternate and the
// median speed of each is compared. Prints MB/s and the ratio proxy / direct.
#include <boost/asio.hpp>
#include <boost/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "matroska/support/ebml_writer.hpp"
#include "vod_proxy/commands.hpp"
#include "vod_proxy/support/origin.hpp"

namespace fs = std::filesystem;
namespace w = ebml_writer;

namespace {

// About 8 Mbit/s of video, two audio tracks, UTF-8 and ASS cues every 2 s, 1 s clusters.
void write_film(const fs::path& path, std::uint64_t target) {
    // Writes whole clusters until the target is reached, so the file can exceed it by up to one
    // cluster. The fixed seed below makes the same target give the same film.
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(9);
    // Frames are cut from this one 16 MiB pool, which is far quicker than drawing random bytes for
    // each.
    std::vector<std::uint8_t> noise(16u << 20);
    for (std::size_t i = 0; i < noise.size(); i += 4) {
        const std::uint32_t r = rng();
        std::memcpy(noise.data() + i, &r, 4);
    }
    std::size_t cursor = 0;
    auto frame = [&](std::size_t n) {
        // A slice that would run past the pool restarts near its beginning, at a random offset
        // below 4096, so later passes do not repeat the same cuts. No frame may approach the
        // pool's size.
        if (cursor + n > noise.size()) cursor = rng() % 4096;
        w::Buf b(noise.begin() + static_cast<std::ptrdiff_t>(cursor), noise.begin() + static_cast<std::ptrdiff_t>(cursor + n));
        cursor += n;
        return b;
    };
    auto track = [](std::uint64_t n, std::uint8_t type, std::string codec, std::optional<std::string> lang = {}) {
        w::Track t;
        t.number = n;
        t.type = type;
        t.codec = std::move(codec);
        t.language = std::move(lang);
        return t;
    };
    // The blocks below refer to tracks by these numbers, 1 to 5. The second argument is Matroska's
    // track type: 1 video, 2 audio, 17 subtitles.
    const w::Track video = track(1, 1, "V_MPEG4/ISO/AVC"), ac3 = track(2, 2, "A_AC3", "fre"),
                   aac = track(3, 2, "A_AAC", "eng"), srt = track(4, 17, "S_TEXT/UTF8", "eng"),
                   ass = track(5, 17, "S_TEXT/ASS", "fre");
    const w::Buf head = w::cat({w::ebml_header(), w::segment_header(), w::info(1'000'000), w::tracks({video, ac3, aac, srt, ass})});
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::uint64_t written = head.size();
    for (std::uint64_t second = 0; written < target; ++second) {
        w::Buf children;
        // 8 ms is the largest step that divides 40, 32 and 24, so no frame time is missed and the
        // tracks come out interleaved in time order. A second holds 25 video frames: 150,000 bytes
        // for the first and about 40,000 for each other, some 1.1 MB.
        for (int ms = 0; ms < 1000; ms += 8) {
            // Matroska stores a block's time as a signed 16-bit offset from its cluster; the
            // largest here is 992.
            const auto tc = static_cast<std::int16_t>(ms);
            if (ms % 40 == 0) w::append(children, w::simple_block(1, tc, frame(ms == 0 ? 150'000 : 30'000 + rng() % 20'000)));
            if (ms % 32 == 0) w::append(children, w::simple_block(2, tc, frame(1'792)));
            if (ms % 24 == 0) w::append(children, w::simple_block(3, tc, frame(380 + rng() % 60)));
        }
        if (second % 2 == 0) {
            const std::string n = std::to_string(second);
            w::append(children, w::block_group(4, 100, w::text("Line " + n + "\nsecond row"), 1800));
            w::append(children, w::block_group(5, 100, w::ass_payload("{\\i1}Ligne " + n + "\\N{\\i0}deux"), 1800));
        }
        // Block times add to the cluster's: second 3 with offset 40 is 3,040 ms.
        const w::Buf c = w::cluster(second * 1000, children);
        out.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
        written += c.size();
    }
}

// Runs curl on `url` into /dev/null; its measured speed in bytes/s (0 on failure).
double curl_speed(const std::string& url) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    // fork copies only the calling thread, and another may have held a lock, so the child just
    // moves descriptors and calls exec. Exit code 127 tells the parent that curl could not be
    // started.
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // With -f an HTTP error becomes a non-zero exit, so an error page's speed is never taken
        // for a result.
        execlp("curl", "curl", "-s", "-f", "-o", "/dev/null", "-w", "%{speed_download} %{size_download}", url.c_str(), nullptr);
        _exit(127);
    }
    // The parent must drop its write end, or the read loop would never see the end of curl's
    // output.
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    // std::atof stops at the space, so only the speed is used: "812345678 1073741824" gives
    // 812345678.
    return std::atof(out.c_str());
}

// The optional gives co_spawn an empty value to deliver if the coroutine throws. The url is taken
// by value so that it lives in the coroutine's frame; state is a reference and must outlive the
// call.
boost::asio::awaitable<std::optional<core::CmdResult>> register_film(vod_proxy::VodProxyState& state, std::string url) {
    co_return co_await vod_proxy::register_vod_proxy(state, std::move(url), std::nullopt);
}

// A failed run enters as 0 and is outvoted when the others succeed: {0, 900, 950} gives 900.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("plim-passthrough-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path film = dir / "film.mkv";
    std::printf("writing a %llu MiB film-like Matroska file...\n", static_cast<unsigned long long>(mib));
    write_film(film, mib << 20);
    const auto size = fs::file_size(film);

    // Atomic because events may arrive on the runtime's threads while main reads the counts. They
    // outlive the sink, which refers to them.
    std::atomic<int> tracks_events{0}, cue_events{0};
    // Installed before registration: the wait for the first tracks event would not end if that
    // event came with no sink in place.
    core::events::set_sink([&](std::string name, boost::json::value) {
        if (name == "qz:vodproxy-tracks") ++tracks_events;
        if (name == "qz:vodproxy-cues") ++cue_events;
    });
    int rc = 0;
    {
        // This inner scope destroys the origin and the proxy state before the sink is cleared and
        // the film deleted.
        test_origin::Origin origin(film, {.write_chunk = 256 * 1024});
        auto state = vod_proxy::make_state();
        auto fut = boost::asio::co_spawn(core::Runtime::get().executor(),
                                         register_film(*state, origin.url("/film.mkv")), boost::asio::use_future);
        const auto reply = *fut.get();
        if (!reply) {
            std::fprintf(stderr, "register failed: %s\n", reply.error().c_str());
            return 1;
        }
        const std::string proxy_url(reply->as_object().at("proxyUrl").as_string());
        while (tracks_events == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

        std::vector<double> direct, proxied;
        for (int i = 0; i < runs; ++i) {
            direct.push_back(curl_speed(origin.url("/film.mkv")));
            proxied.push_back(curl_speed(proxy_url));
            std::printf("run %d: direct %.0f MB/s, through the proxy %.0f MB/s\n", i + 1, direct.back() / 1e6,
                        proxied.back() / 1e6);
        }
        const double d = median(direct), p = median(proxied);
        // The cue counter is not reset between runs, so it covers them all.
        std::printf("\n%.0f MB file, text tracks present, %d cue events\n", size / 1e6, cue_events.load());
        std::printf("curl direct        %8.0f MB/s (median of %d)\n", d / 1e6, runs);
        std::printf("through the proxy  %8.0f MB/s (median of %d)\n", p / 1e6, runs);
        std::printf("ratio proxy/direct %8.2f (target >= 0.70)\n", d > 0 ? p / d : 0.0);
        // Only a median of 0 fails the program; a ratio under the target is printed and nothing
        // more.
        rc = (d > 0 && p > 0) ? 0 : 1;
    }
    core::events::set_sink({});
    fs::remove_all(dir);
    return rc;
}
