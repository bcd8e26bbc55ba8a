// Sealing and opening 1 MiB chunks, against `openssl speed -evp aes-256-gcm` on the same size in
// the same run.
#include <cstdlib>

#include "bench_support.hpp"
#include "vault/container.hpp"
#include "vault/crypto.hpp"

namespace {

using namespace vault;

void BM_Seal1MiB(benchmark::State& state) {
    // One key serves the whole run, so the counter `n` moves to a new chunk number for each seal:
    // GCM must not repeat a nonce under the same key.
    Aead aead(random_key());
    std::vector<std::uint8_t> plain(chunk_plain, 0x5a), sealed(chunk_sealed);
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (!aead.seal(chunk_nonce(n++), plain, sealed.data())) state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(sealed.data());
    }
    // Counts plaintext bytes, not the sealed size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_plain));
}
// Wall time over at least 2 s corresponds to `-elapsed -seconds 2` in the peer's command. Both
// settings also become part of the benchmark's reported name, which main looks up.
BENCHMARK(BM_Seal1MiB)->MinTime(2.0)->UseRealTime();

void BM_Open1MiB(benchmark::State& state) {
    Aead aead(random_key());
    std::vector<std::uint8_t> plain(chunk_plain, 0x5a), sealed(chunk_sealed), out(chunk_plain);
    // Sealed once outside the timed loop; each open must use the same chunk number, 7, or
    // authentication fails.
    aead.seal(chunk_nonce(7), plain, sealed.data());
    for (auto _ : state) {
        if (!aead.open(chunk_nonce(7), sealed, out.data())) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_plain));
}
BENCHMARK(BM_Open1MiB)->MinTime(2.0)->UseRealTime();

// The last "+F:...:<bytes per second>" figure of `openssl speed -mr`.
double openssl_speed(bool decrypt) {
    std::string out = bench::capture(std::string("openssl speed -evp aes-256-gcm -bytes 1048576 -seconds 2 -elapsed -mr") +
                                     (decrypt ? " -decrypt" : "") + " 2>/dev/null");
    // Takes the number after the last colon on that line: "+F:a:b:5000" gives 5000. Without such a
    // line, as when openssl cannot be run, the result is 0 and the table shows a ratio of 0.00.
    auto at = out.rfind("+F:");
    if (at == std::string::npos) return 0;
    auto colon = out.find_last_of(':', out.find('\n', at));
    return std::atof(out.c_str() + colon + 1);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The peers run one after the other once the benchmarks are done, so they do not compete for
    // the processor.
    const double peer_seal = openssl_speed(false), peer_open = openssl_speed(true);
    std::printf("\n%-26s %12s %12s %8s\n", "1 MiB chunks", "vault MiB/s", "peer MiB/s", "ratio");
    auto line = [&](const char* what, const std::string& name, double peer) {
        double ours = reporter.rate[name];
        std::printf("%-26s %12.0f %12.0f %8.2f\n", what, bench::mib(ours), bench::mib(peer), peer > 0 ? ours / peer : 0.0);
    };
    // These names must follow the MinTime and UseRealTime settings above; a name that does not
    // match reads as a rate of 0.
    line("seal vs openssl encrypt", "BM_Seal1MiB/min_time:2.000/real_time", peer_seal);
    line("open vs openssl decrypt", "BM_Open1MiB/min_time:2.000/real_time", peer_open);
    std::printf("target: ratio >= 0.90\n");
    benchmark::Shutdown();
}
