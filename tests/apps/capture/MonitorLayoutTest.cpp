#include "apps/capture/MonitorLayout.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(MonitorLayoutTest, PixelsFromQtsScreensAndTheCanvasFromTheDeviceLayout)
{
    struct Case {
        const char* name;
        std::vector<ScreenGeometry> screens;
        int rootWidth, rootHeight;
        std::vector<Monitor> monitors;
    };
    const Case cases[] = {
        {"one ordinary monitor",
         {{0, 0, 1920, 1080, 1, true}},
         1920,
         1080,
         {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}},
        {"a dense monitor at 2 and an ordinary one: Qt puts the second at 3840, the canvas at 1920",
         {{0, 0, 1920, 1080, 2, true}, {3840, 0, 1920, 1080, 1, false}},
         5760,
         2160,
         {{{0, 0, 3840, 2160}, {0, 0, 1920, 1080}}, {{3840, 0, 1920, 1080}, {1920, 0, 1920, 1080}}}},
        {"both at 1.5",
         {{0, 0, 2560, 1440, 1.5, true}, {3840, 0, 1280, 720, 1.5, false}},
         5760,
         2160,
         {{{0, 0, 3840, 2160}, {0, 0, 2560, 1440}}, {{3840, 0, 1920, 1080}, {2560, 0, 1280, 720}}}},
        {"the primary on the right keeps its origin",
         {{0, 0, 1920, 1080, 1, false}, {1920, 0, 1920, 1080, 2, true}},
         5760,
         2160,
         {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {{1920, 0, 3840, 2160}, {1920, 0, 1920, 1080}}}},
        {"a mirror is photographed once",
         {{0, 0, 1920, 1080, 1, true}, {0, 0, 1920, 1080, 1, false}},
         1920,
         1080,
         {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}},
        {"pixels past the root are cut off, and the canvas area with them",
         {{0, 0, 1920, 1080, 2, true}, {3840, 0, 1920, 1080, 1, false}},
         5000,
         2000,
         {{{0, 0, 3840, 2000}, {0, 0, 1920, 1000}}, {{3840, 0, 1160, 1080}, {1920, 0, 1160, 1080}}}},
        {"a screen with no pixel on the root is left out",
         {{0, 0, 1920, 1080, 1, true}, {1920, 0, 1920, 1080, 1, false}},
         1920,
         1080,
         {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Monitor> monitors = MonitorLayout::monitors(c.screens, c.rootWidth, c.rootHeight);
        ASSERT_EQ(monitors.size(), c.monitors.size());
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            EXPECT_EQ(monitors[i].pixels, c.monitors[i].pixels) << "monitor " << i;
            EXPECT_EQ(monitors[i].canvas, c.monitors[i].canvas) << "monitor " << i;
        }
    }
}

TEST(MonitorLayoutTest, TheOverlayIsToldTheUnionInShortestNumbers)
{
    const std::vector<Monitor> monitors{{{0, 0, 3840, 2160}, {0, 0, 1920, 1080}},
                                        {{3840, 0, 1921, 1081}, {1920, 0, 1280.6666666666667, 720.5}}};
    EXPECT_EQ(MonitorLayout::rectArgument(MonitorLayout::canvas({monitors[0].canvas, monitors[1].canvas})),
              "0.0,0.0,3200.666666666667,1080.0");
    EXPECT_EQ(MonitorLayout::rectArgument(monitors[1].canvas), "1920.0,0.0,1280.6666666666667,720.5");
    EXPECT_EQ(MonitorLayout::canvas({}), (Rect{0, 0, 0, 0}));
}

} // namespace
