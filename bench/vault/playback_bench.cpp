// Reading a download through the playback server against the same bytes served plain by a
// loopback origin, in the same run: a full read, and 1,000 random 64 KiB ranges (p50/p99).
// Usage: vault_playback_bench [MiB] (default 512).
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "bench_http.hpp"
#include "bench_vault.hpp"
#include "origin.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"

using namespace vault;
using Clock = std::chrono::steady_clock;

namespace {

// Where one server answers: full_read and ranges take either side through it, so the vault and the
// plain origin go through the same client code.
struct Target {
    std::uint16_t port;
    std::string path;
};

// Returns MiB/s from the fastest of three reads, each with its own reader. A short read is
// reported on stderr, yet its time still counts.
double full_read(const Target& t, std::uint64_t size) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        bench::HttpReader reader(t.port);
        auto t0 = Clock::now();
        auto got = reader.get(t.path);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (got != size || reader.status != 200) std::fprintf(stderr, "short read %ju (status %d)\n", (uintmax_t)got, reader.status);
        best = std::min(best, s);
    }
    return static_cast<double>(size) / (1 << 20) / best;
}

// Latencies in milliseconds of `n` random 64 KiB ranges, sorted.
std::vector<double> ranges(const Target& t, std::uint64_t size, int n) {
    // The fixed seed gives both servers the same sequence of offsets, so their latencies can be
    // compared.
    std::mt19937_64 rng(42);
    // Both bounds are inclusive, and size must be at least 64 KiB because the subtraction is
    // unsigned. For 1 MiB the last start is 983040, whose range ends at byte 1048575, the final
    // one.
    std::uniform_int_distribution<std::uint64_t> pick(0, size - 65536);
    bench::HttpReader reader(t.port);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t start = pick(rng);
        auto t0 = Clock::now();
        auto got = reader.get(t.path, fmt::format("Range: bytes={}-{}\r\n", start, start + 65535));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (got != 65536 || reader.status != 206) std::fprintf(stderr, "bad range answer %d\n", reader.status);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

// Expects sorted, non-empty values and rounds the index down: of 1,000 values, p99 is index 989
// (0.99 * 999 = 989.01) and p50 is index 499.
double pct(const std::vector<double>& v, double p) { return v[static_cast<std::size_t>(p * (v.size() - 1))]; }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const std::uint64_t size = mib << 20;
    bench::PrivateVault vault;
    test::Origin plain(size);
    {
        // The enclosing braces end the writer's life before vault_play is asked for the finished
        // container.
        auto f = io::File::open(vault.vault() / "bench.plim", O_RDWR | O_CREAT | O_TRUNC, 0644);
        auto w = Writer::create(std::move(*f), vault.key);
        std::vector<std::uint8_t> block(chunk_plain);
        for (std::uint64_t at = 0; at < size; at += block.size()) {
            // Only the last block can be shorter than chunk_plain, when the size is not a multiple
            // of it.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
            plain.fill(at, block.data(), n);
            (void)w->absorb(std::span(block).first(n));
        }
        (void)w->flush_tail();
        (void)w->finalise(size);
    }
    auto handle = bench::PrivateVault::on_runtime(vault_play("bench", "mp4"));
    if (!handle) {
        std::fprintf(stderr, "vault_play: %s\n", handle.error().c_str());
        return 1;
    }
    const std::string url(handle->as_object().at("url").as_string());
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
    const Target ours{port, url.substr(url.find('/', 17))};
    const Target peer{plain.port(), "/film.mp4"};

    const double ours_mb = full_read(ours, size), peer_mb = full_read(peer, size);
    auto ours_ms = ranges(ours, size, 1000), peer_ms = ranges(peer, size, 1000);

    std::printf("\n%-34s %12s %12s %8s\n", fmt::format("full read of {} MiB (best of 3)", mib).c_str(), "vault MiB/s",
                "plain MiB/s", "ratio");
    std::printf("%-34s %12.0f %12.0f %8.2f\n", "one GET", ours_mb, peer_mb, ours_mb / peer_mb);
    std::printf("target: ratio >= 0.80\n\n");
    std::printf("%-34s %12s %12s\n", "1,000 random 64 KiB ranges", "vault ms", "plain ms");
    std::printf("%-34s %12.3f %12.3f\n", "p50", pct(ours_ms, 0.5), pct(peer_ms, 0.5));
    std::printf("%-34s %12.3f %12.3f\n", "p99", pct(ours_ms, 0.99), pct(peer_ms, 0.99));
    std::printf("target: vault p99 <= 5 ms\n");
    // std::_Exit does not flush stdio, so results sent to a pipe or a file would be lost without
    // this.
    std::fflush(stdout);
    // _Exit skips the destructors: the private vault (as large as the film) goes first.
    std::error_code ec;
    std::filesystem::remove_all(vault.root(), ec);
    std::_Exit(0);
}
