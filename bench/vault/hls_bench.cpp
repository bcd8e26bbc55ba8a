// Segmented downloads, measured side by side in one run.
//
// 1. A media playlist of N segments from a loopback origin that adds a latency to every answer:
//    the vault's download (plan, four requests in flight, sealing, index) against
//    `curl --parallel --parallel-max 4` fetching the same addresses into plain files. Wall time
//    and CPU (the origin's thread left out); ratios printed.
// 2. Index checkpoints at 50,000 entries: a download of that many small segments without added
//    latency, with the time its index writes held it up (checkpoints are written beside the run)
//    and the time they took; and the cost the same download would pay for a
//    checkpoint after every 50th file, by writing those indexes (of 50, 100, … 50,000 entries).
//
// Usage: vault_hls_bench [segments=2000] [KiB per segment=128] [latency ms=20] [entries=50000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "bench_vault.hpp"
#include "hls_origin.hpp"
#include "vault/commands.hpp"
#include "vault/hls.hpp"
#include "vault/index.hpp"

extern char** environ;

using namespace vault;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double cpu_of(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double self_cpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpu_of(r);
}

std::string filler(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t x = 0x9e3779b9u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// A media playlist of `n` segments of `size` bytes under `dir`.
std::string publish(test::HlsOrigin& o, const std::string& dir, std::size_t n, std::size_t size) {
    std::string pl = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    const std::string body = filler(size);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = fmt::format("seg-{:05}.ts", i);
        pl += "#EXTINF:2.000,\n" + name + "\n";
        o.put(dir + "/" + name, body, "video/mp2t");
    }
    pl += "#EXT-X-ENDLIST\n";
    o.put(dir + "/index.m3u8", pl, "application/vnd.apple.mpegurl");
    return dir + "/index.m3u8";
}

struct Measure {
    double wall = 0, cpu = 0;
};

// curl over the same addresses, four at a time; its own CPU from wait4.
Measure run_curl(test::HlsOrigin& o, const std::filesystem::path& work, const std::string& dir, std::size_t n) {
    std::filesystem::create_directories(work);
    const auto cfg = work / "curl.cfg";
    {
        std::ofstream out(cfg);
        for (std::size_t i = 0; i < n; ++i)
            out << fmt::format("url = \"{}\"\noutput = \"{}\"\n", o.url(fmt::format("{}/seg-{:05}.ts", dir, i)),
                               (work / fmt::format("{:05}.ts", i)).string());
    }
    std::vector<std::string> args = {"curl", "--parallel", "--parallel-max", "4", "-s", "-K", cfg.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "curl", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start curl\n");
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Measure m{seconds(Clock::now() - t0), cpu_of(ru)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed (%d)\n", status);
    std::filesystem::remove_all(work);
    return m;
}

Measure run_vault(bench::PrivateVault& vault, test::HlsOrigin& o, const std::string& id, const std::string& playlist) {
    const auto origin_cpu0 = o.cpu_time();
    const double cpu0 = self_cpu();
    const auto t0 = Clock::now();
    auto r = bench::PrivateVault::on_runtime(vault_start(StartSpec{id, o.url(playlist), std::nullopt, std::nullopt}));
    if (!r) {
        std::fprintf(stderr, "vault_start: %s\n", r.error().c_str());
        std::exit(1);
    }
    vault.wait_end(id);
    Measure m;
    m.wall = seconds(Clock::now() - t0);
    m.cpu = self_cpu() - cpu0 - std::chrono::duration<double>(o.cpu_time() - origin_cpu0).count();
    for (const char* ext : {"plim", "idx"}) std::filesystem::remove(vault.vault() / (id + "." + ext));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t segments = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
    const std::size_t kib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
    const auto latency = std::chrono::milliseconds(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20);
    const std::size_t entries = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 50'000;

    bench::PrivateVault vault;
    test::HlsOrigin origin;

    // 1. Against curl, with latency.
    origin.set_latency(latency);
    const std::string playlist = publish(origin, "/a", segments, kib * 1024);
    Measure best_v{1e300, 1e300}, best_c{1e300, 1e300};
    for (int round = 0; round < 2; ++round) {
        Measure c = run_curl(origin, vault.root() / "curl", "/a", segments);
        Measure v = run_vault(vault, origin, fmt::format("bench-{}", round), playlist);
        std::printf("round %d: vault %.2f s (CPU %.2f s), curl %.2f s (CPU %.2f s)\n", round + 1, v.wall, v.cpu, c.wall, c.cpu);
        if (v.wall < best_v.wall) best_v = v;
        if (c.wall < best_c.wall) best_c = c;
    }
    std::printf("\n%zu segments of %zu KiB, %lld ms added per answer (best of 2)\n", segments, kib,
                static_cast<long long>(latency.count()));
    std::printf("%-28s %10s %10s %8s\n", "", "vault", "curl", "ratio");
    std::printf("%-28s %10.2f %10.2f %8.2f   (curl time / vault time; target >= 0.90)\n", "wall time, s", best_v.wall,
                best_c.wall, best_c.wall / best_v.wall);
    std::printf("%-28s %10.2f %10.2f %8.2f   (vault CPU / curl CPU)\n", "CPU, s", best_v.cpu, best_c.cpu,
                best_v.cpu / std::max(best_c.cpu, 1e-9));
    std::fflush(stdout);

    // 2. Checkpoints at `entries` entries.
    origin.set_latency(std::chrono::milliseconds(0));
    const std::string many = publish(origin, "/b", entries, 1024);
    auto& stats = index_write_stats();
    const auto writes0 = stats.writes.load();
    const auto micros0 = stats.micros.load();
    const auto written0 = stats.written_micros.load();
    Measure big = run_vault(vault, origin, "bench-index", many);
    const double index_s = static_cast<double>(stats.micros.load() - micros0) / 1e6;
    const double written_s = static_cast<double>(stats.written_micros.load() - written0) / 1e6;
    const auto writes = stats.writes.load() - writes0;
    std::printf("\n%zu segments of 1 KiB, no added latency: download %.2f s; its %ju index writes held it up %.2f s "
                "(%.1f %%; target < 10 %%) and took %.2f s to write (%.1f %%)\n",
                entries, big.wall, static_cast<uintmax_t>(writes), index_s, 100.0 * index_s / big.wall, written_s,
                100.0 * written_s / big.wall);
    std::fflush(stdout);

    // The same download with a checkpoint after every 50th file.
    HlsIndex idx;
    idx.package = "0123456789abcdef";
    const auto path = vault.root() / "schedule.idx";
    double every50 = 0;
    std::size_t n50 = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        idx.entries[fmt::format("v/{:05}.ts", i)] = {i * 1024, 1024};
        if ((i + 1) % 50 != 0) continue;
        const auto t0 = Clock::now();
        if (!write_index(path, vault.key, idx)) std::fprintf(stderr, "index write failed\n");
        every50 += seconds(Clock::now() - t0);
        ++n50;
    }
    std::printf("a checkpoint after every 50th file instead: %zu index writes, %.2f s (%.1f %% of that download)\n", n50,
                every50, 100.0 * every50 / big.wall);
    std::printf("checkpoint cost ratio (every 50th, written in line / as built, time held up): %.1f\n",
                every50 / std::max(index_s, 1e-9));
    std::fflush(stdout);
    // _Exit skips the destructors (the runtime's threads end with the process): the private vault goes first.
    std::error_code ec;
    std::filesystem::remove_all(vault.root(), ec);
    std::_Exit(0);
}
