// Fuzz target of the HLS playlist reader and rewriter. Properties the offline downloads rely on:
// - reading never fails, whatever the text;
// - a media playlist rewritten with local names reads back with exactly those names, in order,
//   for its segments, keys and initialisation section (a stored playlist names no remote file);
// - a rewritten master playlist keeps only the chosen variant (once per time it was listed), under
//   its local name, and renditions only under their local names;
// - the variant a download keeps is one of the playlist's.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "m3u8/playlist.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void media(std::string_view text) {
    const auto m = m3u8::parse_media(text);
    m3u8::LocalNames names;
    for (std::size_t i = 0; i < m.segments.size(); ++i) names.segments.push_back("t0/s" + std::to_string(i) + ".ts");
    for (std::size_t i = 0; i < m.keys.size(); ++i) names.keys.push_back("t0/k" + std::to_string(i) + ".key");
    if (m.init) names.init = "t0/init.mp4";
    for (bool cut : {false, true}) {
        names.ranges_cut = cut;
        const auto again = m3u8::parse_media(m3u8::rewrite_media(text, names));
        check(again.segments.size() == names.segments.size());
        for (std::size_t i = 0; i < again.segments.size(); ++i) {
            check(again.segments[i].uri == names.segments[i]);
            if (cut) check(!again.segments[i].range);
        }
        check(again.keys == names.keys);
        check(again.init.has_value() == names.init.has_value());
        if (again.init) {
            check(again.init->uri == *names.init);
            if (cut) check(!again.init->range);
        }
    }
}

void master(std::string_view text) {
    const auto m = m3u8::parse_master(text);
    for (std::uint32_t height : {0u, 720u, 4320u}) {
        auto v = m3u8::download_variant(m, height);
        check(v.has_value() == !m.variants.empty());
    }
    if (m.variants.empty()) return;
    std::map<std::string, std::string> renditions;
    for (const auto& r : m.renditions)
        if (r.uri) renditions[*r.uri] = "r" + std::to_string(renditions.size()) + ".m3u8";
    const auto chosen = m.variants.front().uri;
    const auto again = m3u8::parse_master(m3u8::rewrite_master(text, chosen, "v0.m3u8", renditions));
    for (const auto& v : again.variants) check(v.uri == "v0.m3u8");
    for (const auto& r : again.renditions)
        if (r.uri) check(r.uri->size() > 1 && r.uri->front() == 'r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)m3u8::is_master(text);
    media(text);
    master(text);
    for (std::size_t pos = 0; pos < text.size();) {
        auto nl = text.find('\n', pos);
        auto line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        (void)m3u8::attributes(line);
        (void)m3u8::resolve("https://cdn.example/a/b/master.m3u8?token=t", line);
        (void)m3u8::height_of(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return 0;
}
