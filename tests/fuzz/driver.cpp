// A small, deterministic stand-in for libFuzzer's driver, so every fuzz target also runs in the
// regular build (GCC with AddressSanitizer and UndefinedBehaviorSanitizer) for a fixed number of
// iterations:
//
//   <target> [-runs=N] [-seed=S] [-max_len=L] [-dict=FILE] CORPUS_DIR...
//
// Every file of the corpus directories runs once as it is; then N inputs are made from them by
// libFuzzer-like mutations (bit flips, bytes set, inserted, erased, copied, dictionary words,
// splices of two inputs), from a generator seeded with S: the same command runs the same inputs.
// A property that breaks aborts the target; the input that did it is written to
// "crash-<run>" in the working directory first, and its path is printed.
//
// The same target sources link against libFuzzer in a clang build (PLIM_FUZZ=ON) instead.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes current;  // the input being run, for the abort handler
std::uint64_t current_run = 0;

void save_current(int) {
    const std::string name = "crash-" + std::to_string(current_run);
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(current.data(), 1, current.size(), f);
        std::fclose(f);
        std::fprintf(stderr, "fuzz: input of run %llu written to %s (%zu bytes)\n",
                     static_cast<unsigned long long>(current_run), name.c_str(), current.size());
    }
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void run(const Bytes& input) {
    current = input;
    // A copy of exactly the input's size: a read past its end is caught by the sanitizer.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
    if (!input.empty()) std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
}

// Dictionary lines in libFuzzer's form: name="word" or "word", with \\, \" and \xNN escapes.
std::vector<Bytes> read_dictionary(const fs::path& file) {
    std::vector<Bytes> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto open = line.find('"');
        auto close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        Bytes word;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close) {
                char next = line[++i];
                if (next == 'x' && i + 2 < close) {
                    word.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    word.push_back(static_cast<std::uint8_t>(next));
                }
            } else {
                word.push_back(static_cast<std::uint8_t>(line[i]));
            }
        }
        if (!word.empty()) out.push_back(std::move(word));
    }
    return out;
}

class Mutator {
public:
    Mutator(std::uint64_t seed, std::size_t max_len, std::vector<Bytes> dictionary)
        : rng_(seed), max_len_(max_len), dictionary_(std::move(dictionary)) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    Bytes mutate(Bytes in, const std::vector<Bytes>& corpus) {
        const std::size_t steps = 1 + below(4);
        for (std::size_t s = 0; s < steps; ++s) one(in, corpus);
        if (in.size() > max_len_) in.resize(max_len_);
        return in;
    }

private:
    void one(Bytes& in, const std::vector<Bytes>& corpus) {
        static constexpr std::uint8_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, '\n', '\r', '"', ',', ':', '=', '#', '/'};
        switch (below(in.empty() ? 2 : 9)) {
            case 0:  // insert a few bytes
            {
                const std::size_t at = below(in.size() + 1), n = 1 + below(4);
                for (std::size_t i = 0; i < n; ++i) in.insert(in.begin() + at, static_cast<std::uint8_t>(below(256)));
                break;
            }
            case 1:  // insert a dictionary word or an interesting byte
            {
                const std::size_t at = below(in.size() + 1);
                if (!dictionary_.empty() && below(3) != 0) {
                    const auto& w = dictionary_[below(dictionary_.size())];
                    in.insert(in.begin() + at, w.begin(), w.end());
                } else {
                    in.insert(in.begin() + at, interesting[below(std::size(interesting))]);
                }
                break;
            }
            case 2: in[below(in.size())] ^= static_cast<std::uint8_t>(1u << below(8)); break;
            case 3: in[below(in.size())] = static_cast<std::uint8_t>(below(256)); break;
            case 4: in[below(in.size())] = interesting[below(std::size(interesting))]; break;
            case 5:  // erase a range
            {
                const std::size_t at = below(in.size()), n = 1 + below(std::min<std::size_t>(16, in.size() - at));
                in.erase(in.begin() + at, in.begin() + at + n);
                break;
            }
            case 6:  // copy a range elsewhere
            {
                const std::size_t from = below(in.size()), n = 1 + below(std::min<std::size_t>(64, in.size() - from));
                const Bytes part(in.begin() + from, in.begin() + from + n);
                in.insert(in.begin() + below(in.size() + 1), part.begin(), part.end());
                break;
            }
            case 7:  // splice with another input
            {
                const auto& other = corpus[below(corpus.size())];
                if (other.empty()) break;
                const std::size_t cut = below(in.size() + 1), from = below(other.size());
                in.resize(cut);
                in.insert(in.end(), other.begin() + from, other.end());
                break;
            }
            case 8:  // a multi-byte number written over
            {
                std::uint64_t v = below(3) == 0 ? ~std::uint64_t(0) >> below(64) : below(1 << 16);
                const std::size_t n = std::min<std::size_t>(1 + below(8), in.size());
                const std::size_t at = below(in.size() - n + 1);
                for (std::size_t i = 0; i < n; ++i) in[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
                break;
            }
        }
    }

    std::mt19937_64 rng_;
    std::size_t max_len_;
    std::vector<Bytes> dictionary_;
};

bool flag(std::string_view arg, std::string_view name, std::string& value) {
    if (!arg.starts_with(name)) return false;
    value = std::string(arg.substr(name.size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t runs = 1000, seed = 1;
    std::size_t max_len = 4096;
    std::vector<Bytes> dictionary;
    std::vector<fs::path> dirs;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        if (flag(argv[i], "-runs=", v)) runs = std::stoull(v);
        else if (flag(argv[i], "-seed=", v)) seed = std::stoull(v);
        else if (flag(argv[i], "-max_len=", v)) max_len = std::stoull(v);
        else if (flag(argv[i], "-dict=", v)) dictionary = read_dictionary(v);
        else if (argv[i][0] != '-') dirs.emplace_back(argv[i]);
    }
    std::vector<Bytes> corpus;
    for (const auto& dir : dirs) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());  // the same order on every machine
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty()) corpus.emplace_back();
    std::signal(SIGABRT, save_current);

    for (const auto& input : corpus) run(input);
    Mutator m(seed, max_len, std::move(dictionary));
    for (current_run = 1; current_run <= runs; ++current_run) run(m.mutate(corpus[m.below(corpus.size())], corpus));
    std::printf("fuzz: %zu corpus inputs and %llu mutated inputs, seed %llu: no property broke\n", corpus.size(),
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed));
    return 0;
}
