// A single-file download from a loopback origin against `curl -o file` of the same address, in
// the same run; and against curl followed by `sync -d file`, since a finished container is on
// disk (flushed) before its total is stored. Usage: vault_download_bench [MiB] (default 2048).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "bench_vault.hpp"
#include "origin.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"

using namespace vault;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const std::uint64_t size = mib << 20;
    bench::PrivateVault vault;
    test::Origin origin(size);
    const std::string url = origin.url("/film.mp4");
    const auto peer_file = vault.root() / "curl.out";

    double best_vault = 1e300, best_curl = 1e300, best_durable = 1e300;
    for (int round = 0; round < 2; ++round) {
        auto t0 = Clock::now();
        const std::string cmd = fmt::format("curl -s -o '{}' '{}'", peer_file.string(), url);
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
        const double curl_s = std::chrono::duration<double>(Clock::now() - t0).count();
        const std::string flush = fmt::format("sync -d '{}'", peer_file.string());
        if (std::system(flush.c_str()) != 0) std::fprintf(stderr, "sync failed\n");
        const double durable_s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::filesystem::remove(peer_file);

        const std::string id = fmt::format("bench-{}", round);
        t0 = Clock::now();
        auto r = bench::PrivateVault::on_runtime(vault_start(StartSpec{id, url, std::nullopt, std::nullopt}));
        if (!r) {
            std::fprintf(stderr, "vault_start: %s\n", r.error().c_str());
            return 1;
        }
        vault.wait_end(id);
        const double vault_s = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto stored = std::filesystem::file_size(vault.vault() / (id + ".plim"));
        if (stored != finished_size(size)) std::fprintf(stderr, "unexpected container size %ju\n", (uintmax_t)stored);
        std::filesystem::remove(vault.vault() / (id + ".plim"));
        std::printf("round %d: vault %.2f s, curl %.2f s, curl + sync %.2f s\n", round + 1, vault_s, curl_s, durable_s);
        best_vault = std::min(best_vault, vault_s);
        best_curl = std::min(best_curl, curl_s);
        best_durable = std::min(best_durable, durable_s);
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("\n%-34s %12s %12s %8s\n", fmt::format("download of {} MiB (best of 2)", mib).c_str(), "vault MiB/s",
                "curl MiB/s", "ratio");
    std::printf("%-34s %12.0f %12.0f %8.2f\n", "vs curl -o", mb / best_vault, mb / best_curl, best_curl / best_vault);
    std::printf("%-34s %12.0f %12.0f %8.2f\n", "vs curl -o, then sync -d", mb / best_vault, mb / best_durable,
                best_durable / best_vault);
    std::printf("target: ratio >= 0.90\n");
    std::fflush(stdout);
    // _Exit skips the destructors (the runtime's threads end with the process): the private vault goes first.
    std::error_code ec;
    std::filesystem::remove_all(vault.root(), ec);
    std::_Exit(0);
}
