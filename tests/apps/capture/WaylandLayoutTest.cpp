// WaylandLayout and the layout mode its outputs show: a logical layout is the canvas as it is, a
// physical one (mutter's default) becomes each output's device size over its scale, outputs that
// touch in the layout touching on the canvas.
#include "apps/capture/WaylandLayout.h"

#include <gtest/gtest.h>

namespace {

using Mode = MutterDisplayConfig::LayoutMode;
using WaylandScreen::DeviceSize;
using WaylandScreen::Output;

TEST(WaylandLayoutTest, EachModeGivesTheAreasTheOverlaysWindowsGet)
{
    struct Case {
        const char* name;
        std::vector<Output> outputs;
        Mode shown;
        std::vector<Rect> areas;
    };
    const std::vector<Case> cases{
        {"one output at 1",
         {{"A", 0, 0, 1280, 800, 1, DeviceSize{1280, 800}}},
         Mode::logical,
         {{0, 0, 1280, 800}}},
        {"physical: 2x alone spans its mode in the layout, half of it on the canvas",
         {{"A", 0, 0, 3840, 2160, 2, DeviceSize{3840, 2160}}},
         Mode::physical,
         {{0, 0, 1920, 1080}}},
        {"physical: a 1x output right of a 2x one touches it on the canvas",
         {{"A", 0, 0, 1920, 1080, 2, DeviceSize{1920, 1080}},
          {"B", 1920, 0, 1280, 800, 1, DeviceSize{1280, 800}}},
         Mode::physical,
         {{0, 0, 960, 540}, {960, 0, 1280, 800}}},
        {"physical: a 2x output right of a 1x one",
         {{"A", 0, 0, 1280, 800, 1, DeviceSize{1280, 800}},
          {"B", 1280, 0, 1920, 1080, 2, DeviceSize{1920, 1080}}},
         Mode::physical,
         {{0, 0, 1280, 800}, {1280, 0, 960, 540}}},
        {"logical: 2x spans half its mode already",
         {{"A", 0, 0, 960, 540, 2, DeviceSize{1920, 1080}},
          {"B", 960, 0, 1280, 800, 1, DeviceSize{1280, 800}}},
         Mode::logical,
         {{0, 0, 960, 540}, {960, 0, 1280, 800}}},
        {"logical: 1.5 (scale 2 to clients) beside 1",
         {{"A", 0, 0, 1280, 720, 2, DeviceSize{1920, 1080}},
          {"B", 1280, 0, 1280, 800, 1, DeviceSize{1280, 800}}},
         Mode::logical,
         {{0, 0, 1280, 720}, {1280, 0, 1280, 800}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MutterDisplayConfig::shown(c.outputs), c.shown);
        EXPECT_EQ(WaylandLayout::canvasAreas(c.outputs, c.shown), c.areas);
    }
}

} // namespace
