/*
 * Converts window geometries to and from JSON, strict on size and lenient on the rest. Writing
 * puts out each record as it is, while reading drops a record without a usable size, so a window
 * of width 0 can be written but does not come back.
 */
#include "shell/plugins/window_geometry.hpp"

#include <boost/json.hpp>

#include <limits>

namespace shell::plugins {

namespace json = boost::json;

json::value to_json(const WindowGeometries& all) {
    json::object out;
    for (const auto& [label, g] : all) {
        out[label] = json::object{{"x", g.x},
                                  {"y", g.y},
                                  {"width", g.width},
                                  {"height", g.height},
                                  {"maximized", g.maximized},
                                  {"fullscreen", g.fullscreen},
                                  {"decorated", g.decorated}};
    }
    return out;
}

namespace {
// Only whole numbers within a million either way count: 800 passes, while 800.0 (parsed as a
// double), "800" and 2000000 give nothing. The range check also makes the narrowing to int
// lossless.
std::optional<int> int_of(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_int64()) return std::nullopt;
    auto n = v->get_int64();
    if (n < -1'000'000 || n > 1'000'000) return std::nullopt;
    return static_cast<int>(n);
}
bool bool_of(const json::object& o, std::string_view key, bool fallback) {
    const auto* v = o.if_contains(key);
    return v && v->is_bool() ? v->get_bool() : fallback;
}
}  // namespace

WindowGeometries geometries_from_json(const json::value& v) {
    WindowGeometries out;
    if (!v.is_object()) return out;
    for (const auto& kv : v.get_object()) {
        if (!kv.value().is_object()) continue;
        const auto& o = kv.value().get_object();
        auto w = int_of(o, "width"), h = int_of(o, "height");
        // One bad record is skipped without losing the others. A width of 2000000 drops its record
        // here, whereas an x of 2000000 merely becomes 0 below.
        if (!w || !h || *w <= 0 || *h <= 0) continue;
        WindowGeometry g;
        g.width = *w;
        g.height = *h;
        g.x = int_of(o, "x").value_or(0);
        g.y = int_of(o, "y").value_or(0);
        g.maximized = bool_of(o, "maximized", false);
        g.fullscreen = bool_of(o, "fullscreen", false);
        // Falls back to true, as the struct does, so a record without this field keeps its
        // decorations.
        g.decorated = bool_of(o, "decorated", true);
        out.emplace(std::string(kv.key()), g);
    }
    return out;
}

}  // namespace shell::plugins
