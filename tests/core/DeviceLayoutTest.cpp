#include "core/DeviceLayout.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Display = DeviceLayout::Display;

std::string text(const Rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

TEST(DeviceLayoutTest, MonitorsThatTouchInDevicePixelsTouchOnTheCanvas)
{
    struct Case {
        const char* name;
        std::vector<Display> displays;
        std::vector<Rect> canvas;
    };
    const Case cases[] = {
        {"one monitor", {{{0, 0, 1920, 1080}, 1, true}}, {{0, 0, 1920, 1080}}},
        {"one scale of 1: the device layout itself",
         {{{0, 0, 1920, 1080}, 1, true}, {{1920, 0, 1920, 1200}, 1, false}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1200}}},
        {"dense primary, ordinary monitor on its right",
         {{{0, 0, 3840, 2160}, 2, true}, {{3840, 0, 1920, 1080}, 1, false}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"one scale of 2 everywhere (Xft.dpi 192)",
         {{{0, 0, 3840, 2160}, 2, true}, {{3840, 0, 1920, 1080}, 2, false}},
         {{0, 0, 1920, 1080}, {1920, 0, 960, 540}}},
        {"one scale of 1.5 everywhere",
         {{{0, 0, 3840, 2160}, 1.5, true}, {{3840, 0, 1920, 1080}, 1.5, false}},
         {{0, 0, 2560, 1440}, {2560, 0, 1280, 720}}},
        {"stacked: a dense monitor below",
         {{{0, 0, 1920, 1080}, 1, true}, {{0, 1080, 3840, 2160}, 2, false}},
         {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}}},
        {"an offset along the edge, at the placed monitor's scale",
         {{{0, 0, 3840, 2160}, 2, true}, {{3840, 400, 1920, 1080}, 1, false}},
         {{0, 0, 1920, 1080}, {1920, 200, 1920, 1080}}},
        {"negative positions: a 1.5 monitor above and left of the primary",
         {{{0, 0, 1920, 1080}, 1, true}, {{-2880, -200, 2880, 1620}, 1.5, false}},
         {{0, 0, 1920, 1080}, {-1920, -200, 1920, 1080}}},
        {"the primary listed second keeps its device origin",
         {{{0, 0, 1920, 1080}, 1, false}, {{1920, 0, 3840, 2160}, 2, true}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"a chain, breadth first from the primary",
         {{{1920, 0, 3840, 2160}, 2, false},
          {{0, 0, 1920, 1080}, 1, true},
          {{5760, 0, 1920, 1080}, 1, false}},
         {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}, {3840, 0, 1920, 1080}}},
        {"mirrors: shared pixels give shared points",
         {{{0, 0, 1920, 1080}, 1, true}, {{0, 0, 1920, 1080}, 1, false}, {{0, 0, 1280, 1024}, 1, false}},
         {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1280, 1024}}},
        {"a gap kept at the gapped monitor's own scale",
         {{{0, 0, 1920, 1080}, 1, true}, {{2020, 100, 1920, 1080}, 2, false}},
         {{0, 0, 1920, 1080}, {1970, 100, 960, 540}}},
        {"a corner alone is a gap of nothing",
         {{{0, 0, 1920, 1080}, 1, true}, {{1920, 1080, 1920, 1080}, 2, false}},
         {{0, 0, 1920, 1080}, {1920, 1080, 960, 540}}},
        {"a monitor that would overlap one placed before moves on past it",
         {{{0, 0, 2000, 2000}, 2, true},
          {{0, 2000, 2000, 1000}, 1, false},
          {{2000, 0, 1000, 3000}, 1, false}},
         {{0, 0, 1000, 1000}, {0, 1000, 2000, 1000}, {2000, 0, 1000, 3000}}},
        {"a scale that is no scale counts as 1",
         {{{0, 0, 1920, 1080}, 0, true}, {{1920, 0, 1920, 1080}, -2, false}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceLayout layout(c.displays);
        ASSERT_EQ(layout.canvasRects().size(), c.canvas.size());
        for (std::size_t i = 0; i < c.canvas.size(); ++i)
            EXPECT_EQ(layout.canvasRects()[i], c.canvas[i])
                << "monitor " << i << " at " << text(layout.canvasRects()[i]);

        // Every monitor maps its own pixels: its device corners land on its canvas corners, and
        // the middle of its canvas area goes back to the middle of its pixels.
        for (std::size_t i = 0; i < c.displays.size(); ++i) {
            const Rect device = layout.displays()[i].device;
            const Rect canvas = layout.canvasRects()[i];
            if (layout.displayAtDevice({device.midX(), device.midY()}) != i)
                continue; // a mirror listed later: the first one answers for its pixels
            EXPECT_EQ(layout.toCanvas(device), canvas) << "monitor " << i;
            EXPECT_EQ(layout.toDevice({canvas.midX(), canvas.midY()}), (Point{device.midX(), device.midY()}))
                << "monitor " << i;
        }
        // No two monitors that share no pixels share points.
        for (std::size_t i = 0; i < c.displays.size(); ++i)
            for (std::size_t j = i + 1; j < c.displays.size(); ++j) {
                if (layout.displays()[i].device.intersects(layout.displays()[j].device))
                    continue;
                EXPECT_FALSE(layout.canvasRects()[i].intersects(layout.canvasRects()[j]))
                    << "monitors " << i << " and " << j;
            }
    }
}

TEST(DeviceLayoutTest, PointsMapThroughTheMonitorTheyLieOn)
{
    // The reported layout: 3840 x 2160 at 2 beside 1920 x 1080 at 1, the second 400 pixels lower.
    const DeviceLayout layout({{{0, 0, 3840, 2160}, 2, true}, {{3840, 400, 1920, 1080}, 1, false}});
    struct Case {
        Point device;
        Point canvas;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}},
        {{3839, 401}, {1919.5, 200.5}}, // the last pixel column of the dense monitor
        {{3840, 400}, {1920, 200}},     // the crossing at the edge's start stays continuous
        {{3841, 401}, {1921, 201}},
        {{5000, 900}, {3080, 700}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout.toCanvas(c.device), c.canvas) << c.device.x << "," << c.device.y;
        EXPECT_EQ(layout.toDevice(c.canvas), c.device) << c.canvas.x << "," << c.canvas.y;
    }
    // Off every monitor: the nearest one's mapping, carried on.
    EXPECT_EQ(layout.toCanvas(Point{-10, 5}), (Point{-5, 2.5}));
    EXPECT_EQ(layout.toCanvas(Point{6000, 0}), (Point{4080, -200}));
    EXPECT_EQ(layout.toDevice(Point{-5, 2.5}), (Point{-10, 5}));
    // A window rectangle goes by the monitor under its centre, whole.
    EXPECT_EQ(layout.toCanvas(Rect{3700, 500, 400, 200}), (Rect{1780, 300, 400, 200}));
    EXPECT_EQ(layout.toCanvas(Rect{3500, 500, 400, 200}), (Rect{1750, 250, 200, 100}));

    // Without monitors nothing changes.
    const DeviceLayout none;
    EXPECT_EQ(none.toCanvas(Point{12, 34}), (Point{12, 34}));
    EXPECT_EQ(none.toDevice(Point{12, 34}), (Point{12, 34}));
    EXPECT_EQ(none.toCanvas(Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
    EXPECT_FALSE(none.displayAtCanvas({0, 0}));
}

} // namespace
