#pragma once
// The saved geometry of a window and its file form (".window-state.json": label → record).

#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <string>

namespace shell::plugins {

struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;  // the size when neither maximized nor fullscreen
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;

    bool operator==(const WindowGeometry&) const = default;
};

using WindowGeometries = std::map<std::string, WindowGeometry>;

boost::json::value to_json(const WindowGeometries& all);
// Reads what it can: records with a missing or non-positive size are dropped, the rest of a
// record defaults. Anything that is not an object gives nothing.
WindowGeometries geometries_from_json(const boost::json::value& v);

}  // namespace shell::plugins
