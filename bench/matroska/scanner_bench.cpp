// Cluster scanner throughput over a film-like Matroska stream held in memory, fed in the chunk
// sizes an HTTP client hands over, against copying the same bytes once (the least any tee costs).
// Prints MB/s per case and the ratio to the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "matroska/scanner.hpp"
#include "matroska/support/ebml_writer.hpp"

namespace w = ebml_writer;

namespace {

// About 4 Mbit/s of video at 25 frames/s, AC-3 and AAC audio, one subtitle every 2 s, 1 s clusters.
const w::Buf& film() {
    // Built on the first call and kept for the process, so every case reads the same bytes. The
    // fixed seed gives the same block sizes and payloads on each run, which keeps figures
    // comparable between runs.
    static const w::Buf data = [] {
        std::mt19937 rng(42);
        // Fills four bytes per draw; the last copy is cut to what remains, so 1,790 bytes end with
        // a 2-byte copy at offset 1,788.
        auto noise = [&](std::size_t n) {
            w::Buf b(n);
            for (std::size_t i = 0; i < n; i += 4) {
                const std::uint32_t r = rng();
                std::memcpy(b.data() + i, &r, std::min<std::size_t>(4, n - i));
            }
            return b;
        };
        w::Buf out = w::cat({w::ebml_header(), w::segment_header(), w::info(1'000'000), w::tracks({})});
        // The size is tested between clusters, so the stream ends on a whole cluster and runs past
        // 256 MiB by less than one of them.
        const std::size_t target = 256u << 20;
        for (std::uint64_t second = 0; out.size() < target; ++second) {
            w::Buf children;
            // 8 ms divides the 40, 32 and 24 ms block spacings, so one loop interleaves the tracks
            // in time order: 25, 32 and 42 blocks per cluster.
            for (int ms = 0; ms < 1000; ms += 8) {
                const auto tc = static_cast<std::int16_t>(ms);
                // Blocks at 0, 480 and 960 ms take 90,000 bytes, as keyframes would; the other 22
                // take 16,000 to 23,999.
                if (ms % 40 == 0) w::append(children, w::simple_block(1, tc, noise(ms % 480 == 0 ? 90'000 : 16'000 + rng() % 8'000)));
                if (ms % 32 == 0) w::append(children, w::simple_block(2, tc, noise(1'792)));
                if (ms % 24 == 0) w::append(children, w::simple_block(3, tc, noise(380 + rng() % 60)));
            }
            if (second % 2 == 0)
                w::append(children, w::block_group(4, 100, w::text("A line of dialogue\nand its second line"), 1800));
            w::append(out, w::cluster(second * 1000, children));
        }
        return out;
    }();
    return data;
}

// The film carries blocks for track 4 but none for track 5.
const matroska::SubtitleTracks tracks = {{4, matroska::SubtitleCodec::utf8}, {5, matroska::SubtitleCodec::ass}};

void BM_Copy(benchmark::State& state) {
    const auto& data = film();
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    // One chunk long and overwritten on each copy, so the baseline needs no second buffer of the
    // stream's size. ClobberMemory keeps the compiler from dropping copies whose result is not
    // read.
    w::Buf sink(chunk);
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, data.size() - pos);
            std::memcpy(sink.data(), data.data() + pos, n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The second argument picks the start: 0 feeds the stream from its header, 1 from 12,345 bytes
// past the middle, as after a seek. Each iteration takes a new scanner, so no parse state carries
// over from the previous pass.
void BM_Scan(benchmark::State& state) {
    const auto& data = film();
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const std::size_t from = state.range(1) ? data.size() / 2 + 12'345 : 0;
    std::size_t cues = 0;
    for (auto _ : state) {
        matroska::ClusterScanner scanner(tracks, 1'000'000);
        for (std::size_t pos = from; pos < data.size(); pos += chunk)
            cues += scanner.feed(std::span(data).subspan(pos, std::min(chunk, data.size() - pos))).size();
    }
    benchmark::DoNotOptimize(cues);
    // Counts the bytes fed, without the part skipped before `from`; otherwise the mid-stream case
    // would show about twice its real rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (data.size() - from)));
}

// Worst case for the search: bytes without any cluster (a response that starts in garbage).
void BM_SearchNoise(benchmark::State& state) {
    static const w::Buf noise = [] {
        std::mt19937 rng(1);
        w::Buf b(64u << 20);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    }();
    for (auto _ : state) {
        matroska::ClusterScanner scanner(tracks, 1'000'000);
        // 64 MiB is exactly 1,024 chunks of 65,536 bytes, so the last subspan needs no clamp.
        for (std::size_t pos = 0; pos < noise.size(); pos += 65'536)
            benchmark::DoNotOptimize(scanner.feed(std::span(noise).subspan(pos, 65'536)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * noise.size()));
}

BENCHMARK(BM_Copy)->Arg(16'384)->Arg(65'536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Args({16'384, 0})->Args({65'536, 0})->Args({65'536, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoise)->Unit(benchmark::kMillisecond);

// Records throughput per benchmark so the ratios can be printed after the run.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // Keyed by full name, arguments included, such as "BM_Scan/65536/1"; a later run of
            // the same name replaces the earlier rate.
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The name must match the registration with Arg(65'536). If a filter left that case out, the
    // lookup yields 0 and the ratios below are not printed.
    const double copy = reporter.rates["BM_Copy/65536"];
    std::printf("\nfilm-like stream of %.0f MB\n", film().size() / 1e6);
    for (const auto& [name, rate] : reporter.rates) {
        std::printf("%-26s %9.0f MB/s", name.c_str(), rate / 1e6);
        if (copy > 0) std::printf("   %.2fx of one copy in 64 KiB chunks", rate / copy);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
