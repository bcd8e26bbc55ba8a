#pragma once
// Shared bits of the vault benchmarks: a console reporter that keeps each run's throughput, and
// running a peer program to compare with.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace vault::bench {

// Prints like the console reporter and remembers bytes per second by benchmark name.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
            for (const auto& [k, v] : r.counters) counters[r.benchmark_name()][k] = v.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rate;
    std::map<std::string, std::map<std::string, double>> counters;
};

// Standard output of a shell command line.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline double mib(double bytes_per_second) { return bytes_per_second / (1024.0 * 1024.0); }

}  // namespace vault::bench
