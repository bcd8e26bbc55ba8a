/*
 * Checks that window geometries survive a trip through JSON and that unusable records are dropped
 * one by one without losing the rest.
 */
#include "shell/plugins/window_geometry.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

namespace json = boost::json;
using namespace shell::plugins;

TEST(WindowGeometry, RoundTripsAndReadsOnlySaneRecords) {
    // The flags `maximized` and `decorated` differ from their defaults, so a field lost on the way
    // would show.
    WindowGeometries all{{"main", {.x = 40, .y = -20, .width = 1200, .height = 800, .maximized = true,
                                   .fullscreen = false, .decorated = false}}};
    EXPECT_EQ(geometries_from_json(to_json(all)), all);

    auto read = geometries_from_json(json::parse(R"({
        "noSize": {"x": 1, "y": 2},
        "zero": {"width": 0, "height": 600},
        "huge": {"width": 1e12, "height": 600},
        "text": {"width": "900", "height": 600},
        "partial": {"width": 900, "height": 600, "maximized": "yes"},
        "notObject": 5
    })"));
    // Only `partial` has a usable size; its missing or mistyped fields fall back to defaults
    // instead of voiding the record.
    ASSERT_EQ(read.size(), 1u);
    const auto& p = read.at("partial");
    EXPECT_EQ(p.width, 900);
    EXPECT_EQ(p.x, 0);
    EXPECT_FALSE(p.maximized);
    EXPECT_TRUE(p.decorated);
    EXPECT_TRUE(geometries_from_json(json::parse("[1,2]")).empty());
}

}  // namespace
