#pragma once
// Media made at test time with the real ffmpeg: an MPEG-TS with H.264 video and AC-3 audio, a
// radio-only one, and a large noisy one for back-pressure.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testmedia {

inline std::filesystem::path dir() {
    static std::filesystem::path d = [] {
        auto p = std::filesystem::temp_directory_path() / ("plim-media-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

inline std::string make(const std::string& name, const std::string& args) {
    auto out = dir() / name;
    if (!std::filesystem::exists(out)) {
        std::string cmd = "ffmpeg -v error -y " + args + " -f mpegts '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
    }
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline const std::string& ac3_ts() {
    static std::string b = make("ac3.ts",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
        "-c:v libx264 -preset ultrafast -g 25 -c:a ac3 -ac 6");
    return b;
}

inline const std::string& long_ts() {
    static std::string b = make("long.ts",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 "
        "-c:v libx264 -preset ultrafast -g 25 -c:a ac3");
    return b;
}

// About 70 Mbit/s of noisy video: a demanding live input that arrives faster than real time.
inline const std::string& heavy_ts() {
    static std::string b = make("heavy.ts",
        "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-vf noise=alls=80:allf=t+u -t 6 -c:v libx264 -preset ultrafast -qp 8 -c:a ac3");
    return b;
}

inline const std::string& radio_ts() {
    static std::string b = make("radio.ts", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a ac3");
    return b;
}

// Codec names and channel counts ffprobe finds in `bytes`.
inline std::string probe(const std::string& bytes) {
    auto p = dir() / "probe.ts";
    std::ofstream(p, std::ios::binary) << bytes;
    std::string cmd = "ffprobe -v error -show_entries stream=codec_name,channels -of compact '" + p.string() + "'";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    return out;
}

}  // namespace testmedia
