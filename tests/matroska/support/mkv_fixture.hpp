#pragma once
// Real Matroska files made by ffmpeg for the tests, built once per test program in a private
// temporary directory that is removed when the program ends.
//
// sample_mkv(): 4 s, clusters of about 1 s; tracks in this order:
//   1 video (MPEG-4 Visual)
//   2 audio AC-3, language "fre", name "Français", not default
//   3 audio AAC, language "eng", name "English", default
//   4 subtitle S_TEXT/UTF8, language "eng", name "English":
//       1000–2500 ms "Hello\nworld", 3000–3800 ms "Second line"
//   5 subtitle S_TEXT/ASS, language "fre", name "Français (ASS)":
//       1000–2500 ms "Bonjour\nle monde, oui" (override blocks in the file)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "matroska/ebml.hpp"
#include "matroska/support/ebml_writer.hpp"

extern char** environ;

namespace mkv_fixture {

namespace fs = std::filesystem;

// Runs a program found on PATH and waits for it; its exit status, or -1 when it could not start.
inline int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

class Dir {
public:
    Dir() {
        std::string tmpl = (fs::temp_directory_path() / "plim-mkv-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline const Dir& dir() {
    static Dir d;
    return d;
}

inline const fs::path& sample_mkv() {
    static const fs::path path = [] {
        const fs::path d = dir().path();
        write_file(d / "sample.srt",
                   "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n"
                   "2\n00:00:03,000 --> 00:00:03,800\nSecond line\n");
        write_file(d / "sample.ass",
                   "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
                   "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                   "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
                   "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                   "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n\n"
                   "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                   "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Bonjour\\N{\\i0}le monde, oui\n");
        const fs::path out = d / "sample.mkv";
        const int rc = run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                            "-f", "lavfi", "-i", "color=c=blue:s=64x36:r=10:d=4",
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                            "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=4",
                            "-i", (d / "sample.srt").string(), "-i", (d / "sample.ass").string(),
                            "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s",
                            "-c:v", "mpeg4", "-c:a:0", "ac3", "-c:a:1", "aac", "-c:s:0", "srt", "-c:s:1", "ass",
                            "-metadata:s:a:0", "language=fre", "-metadata:s:a:0", "title=Français",
                            "-metadata:s:a:1", "language=eng", "-metadata:s:a:1", "title=English",
                            "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "title=English",
                            "-metadata:s:s:1", "language=fre", "-metadata:s:s:1", "title=Français (ASS)",
                            "-disposition:a:0", "0", "-disposition:a:1", "default",
                            "-disposition:s:0", "0", "-disposition:s:1", "0",
                            // Keep the subtitle times as written (the audio encoders' priming
                            // would otherwise shift everything by about 21 ms).
                            "-avoid_negative_ts", "disabled", "-cluster_time_limit", "1000", out.string()});
        if (rc != 0) throw std::runtime_error("ffmpeg could not make the sample file");
        return out;
    }();
    return path;
}

// The file with a Void element of `void_bytes` inserted right after the Segment header, so that
// the whole head moves that far back. The Segment size grows with it; the positions that SeekHead
// and Cues hold are left stale (nothing here seeks through them).
inline std::vector<std::uint8_t> with_void_after_segment(const std::vector<std::uint8_t>& file,
                                                         std::size_t void_bytes) {
    using namespace ebml_writer;
    const matroska::Bytes b(file);
    const matroska::Header ebml = matroska::read_header(b);
    const std::size_t segment_at = ebml.length + static_cast<std::size_t>(ebml.size);
    const matroska::Header segment = matroska::read_header(b.subspan(segment_at));
    if (!ebml.ok() || !segment.ok() || segment.id != matroska::id::segment) throw std::runtime_error("not Matroska");
    Buf out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(segment_at));
    append(out, segment.unknown ? segment_header() : segment_header(segment.size + void_bytes));
    append(out, void_element(void_bytes));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(segment_at + segment.length), file.end());
    return out;
}

}  // namespace mkv_fixture
