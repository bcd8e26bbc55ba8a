/*
 * Picks one variant of a master playlist for a height limit: the tallest that fits, else the
 * shortest above the limit, else the one with the highest bandwidth when no height can be read.
 */
#include "m3u8/playlist.hpp"
#include "m3u8/text.hpp"

namespace m3u8 {

using namespace detail;

std::optional<std::uint32_t> height_of(std::string_view resolution) {
    auto x = resolution.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    // "1920x1080" gives 1080: only the part after the first x is parsed.
    return parse_unsigned<std::uint32_t>(trim_ascii_space(resolution.substr(x + 1)));
}

std::optional<Variant> download_variant(const Master& master, std::uint32_t max_height) {
    const auto& vs = master.variants;
    const Variant* fit = nullptr;    // tallest within the limit
    const Variant* above = nullptr;  // shortest above it
    std::uint32_t fit_h = 0, above_h = 0;
    for (const auto& v : vs) {
        auto h = v.resolution ? height_of(*v.resolution) : std::nullopt;
        if (!h) continue;
        if (*h <= max_height) {
            // Equal heights within the limit go to the higher bandwidth, above it to the lower
            // one, which keeps the overshoot small.
            if (!fit || *h > fit_h || (*h == fit_h && v.bandwidth >= fit->bandwidth)) {
                fit = &v;
                fit_h = *h;
            }
        } else if (!above || *h < above_h || (*h == above_h && v.bandwidth < above->bandwidth)) {
            above = &v;
            above_h = *h;
        }
    }
    if (fit) return *fit;
    if (above) return *above;
    // No variant states a height.
    const Variant* best = nullptr;
    for (const auto& v : vs)
        if (!best || v.bandwidth >= best->bandwidth) best = &v;
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace m3u8
