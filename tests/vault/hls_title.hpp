#pragma once
// A segmented title published on an HlsOrigin: a master with three video variants (1080, 720 and
// 360 lines), two audio renditions and subtitles in the 720 variant's groups, renditions of other
// groups, closed captions and an I-frame playlist; fMP4 tracks with init sections, the video
// encrypted with an AES-128 key. Addresses are relative, root-relative and absolute, with a query.
// `files` says which source file each entry of the download must hold, by the naming rule.

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "hls_origin.hpp"
#include "support.hpp"

namespace vault::test {

struct TitleShape {
    std::string root = "/t";  // every path of the title starts here
    int segments = 120;       // per video and audio track
    int subtitle_segments = 30;
    std::size_t video_bytes = 40'000;
    std::size_t audio_bytes = 8'000;
};

struct Title {
    std::string master;                        // path of the master playlist
    std::map<std::string, std::string> files;  // entry name → source path
    std::vector<std::string> never;            // paths the download must not ask for
};

inline std::string bytes_of(std::size_t n, std::uint32_t seed) {
    auto v = pattern(n, seed);
    return std::string(v.begin(), v.end());
}

inline Title publish_title(HlsOrigin& o, const TitleShape& s = {}) {
    Title t;
    const std::string r = s.root;
    const std::string q = "?token=a%2Cb";
    std::uint32_t seed = static_cast<std::uint32_t>(std::hash<std::string>{}(r));
    t.master = r + "/master.m3u8";
    o.put(t.master,
          "#EXTM3U\n"
          "#EXT-X-VERSION:7\n"
          "#EXT-X-INDEPENDENT-SEGMENTS\n"
          "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"keys/k1.bin\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,URI=\"audio/en/index.m3u8" + q + "\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"fr\",NAME=\"Français, VF\",URI=\"" + o.url(r + "/audio/fr/index.m3u8") + "\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud-hi\",LANGUAGE=\"en\",NAME=\"High\",URI=\"audio/hi/index.m3u8\"\n"
          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"English\",URI=\"" + r + "/subs/en/index.m3u8\"\n"
          "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC\",INSTREAM-ID=\"CC1\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080,AUDIO=\"aud-hi\",SUBTITLES=\"subs\"\n"
          "v1080/index.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=3000000,AVERAGE-BANDWIDTH=2500000,RESOLUTION=1280x720,"
          "CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aud\",SUBTITLES=\"subs\",CLOSED-CAPTIONS=\"cc\"\n"
          "v720/index.m3u8" + q + "\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\",SUBTITLES=\"subs\"\n" +
              o.url(r + "/v360/index.m3u8") + "\n"
          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=200000,URI=\"v720/iframes.m3u8\"\n",
          "application/vnd.apple.mpegurl");
    t.never = {r + "/v1080/index.m3u8", r + "/v360/index.m3u8", r + "/audio/hi/index.m3u8",
               r + "/v720/iframes.m3u8"};

    // A track: its playlist with an init section, optionally a key, and its segments.
    auto track = [&](const std::string& dir, const std::string& prefix, int count, std::size_t size, bool key) {
        std::string pl = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        pl += "#EXT-X-MAP:URI=\"init.mp4" + q + "\"\n";
        o.put(dir + "/init.mp4", bytes_of(700, ++seed));
        t.files[prefix + "/init.mp4"] = dir + "/init.mp4";
        if (key) {
            pl += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + r + "/keys/k1.bin" + q + "\",IV=0x000102030405060708090a0b0c0d0e0f\n";
            o.put(r + "/keys/k1.bin", bytes_of(16, ++seed));
            t.files[prefix + "/k0.key"] = r + "/keys/k1.bin";
        }
        for (int i = 0; i < count; ++i) {
            const std::string name = fmt::format("seg-{:03}.m4s", i);
            pl += "#EXTINF:4.000,\n" + name + q + "\n";
            o.put(dir + "/" + name, bytes_of(size - static_cast<std::size_t>(i % 7) * 100, ++seed));
            t.files[fmt::format("{}/{:05}.m4s", prefix, i)] = dir + "/" + name;
        }
        pl += "#EXT-X-ENDLIST\n";
        o.put(dir + "/index.m3u8", pl, "application/vnd.apple.mpegurl");
    };
    track(r + "/v720", "v", s.segments, s.video_bytes, true);
    track(r + "/audio/en", "a0", s.segments, s.audio_bytes, false);
    track(r + "/audio/fr", "a1", s.segments, s.audio_bytes, false);

    std::string subs = "#EXTM3U\n#EXT-X-TARGETDURATION:16\n";
    for (int i = 0; i < s.subtitle_segments; ++i) {
        const std::string name = fmt::format("part{}.vtt", i);
        subs += "#EXTINF:16,\n" + name + "\n";
        o.put(r + "/subs/en/" + name, fmt::format("WEBVTT\n\n00:00:{:02}.000 --> 00:00:{:02}.500\nline {}\n", i % 60, i % 60, i),
              "text/vtt");
        t.files[fmt::format("s0/{:05}.vtt", i)] = r + "/subs/en/" + name;
    }
    subs += "#EXT-X-ENDLIST\n";
    o.put(r + "/subs/en/index.m3u8", subs, "application/vnd.apple.mpegurl");
    return t;
}

}  // namespace vault::test
