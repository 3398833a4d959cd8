// AtspiCoordinates: which top-level window holds the pointer and how its application's own
// coordinates map onto device pixels, for applications at the screen's scale and scaled ones.
#include "atspi/AtspiCoordinates.h"

#include <gtest/gtest.h>
#include <ostream>

namespace AtspiCoordinates {

// Readable failures.
void PrintTo(const TopLevelChoice& c, std::ostream* os)
{
    *os << "{top-level " << c.index << ", scale " << c.mapping.scale << ", offset " << c.mapping.offset.x
        << "," << c.mapping.offset.y << "}";
}

} // namespace AtspiCoordinates

using AtspiCoordinates::chooseTopLevel;
using AtspiCoordinates::Mapping;
using AtspiCoordinates::TopLevelChoice;
using AtspiCoordinates::WindowGeometry;

namespace {

struct Case {
    const char* name;
    std::vector<std::optional<Rect>> extents;
    Point native;
    std::optional<WindowGeometry> window;
    std::vector<Point> screenOrigins;
    std::optional<TopLevelChoice> expected;
};

// A client area at (200, 200) of 800 x 600 inside an openbox frame.
const WindowGeometry window{{200, 200, 800, 600}, {199, 180, 802, 626}};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class AtspiCoordinatesTest : public testing::TestWithParam<Case> {};

TEST_P(AtspiCoordinatesTest, ChoosesTheTopLevelAndItsMapping)
{
    const Case& c = GetParam();
    EXPECT_EQ(chooseTopLevel(c.extents, c.native, c.window, c.screenOrigins), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , AtspiCoordinatesTest,
    testing::Values(
        // Qt reports the client area; another window of the same application is listed first.
        Case{"ClientAreaAtScreenScale",
             {Rect{900, 700, 300, 200}, Rect{200, 200, 800, 600}},
             {300, 300},
             window,
             {{0, 0}},
             TopLevelChoice{1, {}}},
        // GTK under the window manager's decorations reports the frame.
        Case{"FrameAtScreenScale",
             {Rect{199, 180, 802, 626}},
             {300, 190},
             window,
             {{0, 0}},
             TopLevelChoice{0, {}}},
        // At scale 2 the extents also hold the device-pixel point (300, 300), by coincidence: they
        // must still be read as the application's own coordinates, where the point is (150, 150).
        Case{"ScaledByTwo",
             {Rect{100, 100, 400, 300}},
             {300, 300},
             window,
             {{0, 0}},
             TopLevelChoice{0, {2, {0, 0}}}},
        // A smaller window of the same shape listed first fits the scale only at another offset.
        Case{"ScaledWithSameShapedDialog",
             {Rect{60, 70, 200, 150}, Rect{100, 100, 400, 300}},
             {300, 300},
             window,
             {{0, 0}},
             TopLevelChoice{1, {2, {0, 0}}}},
        // On a screen at x = 1920 a scaled toolkit keeps that origin: logical = 1920 + (native - 1920) / 2.
        Case{"ScaledOnASecondScreen",
             {Rect{2020, 50, 400, 300}},
             {2200, 200},
             WindowGeometry{{2120, 100, 800, 600}, {2119, 80, 802, 626}},
             {{0, 0}, {1920, 0}},
             TopLevelChoice{0, {2, {-1920, 0}}}},
        // Without the window's geometry the extents are device pixels; missing extents are skipped.
        Case{"NoGeometry",
             {std::nullopt, Rect{100, 100, 400, 300}},
             {300, 300},
             std::nullopt,
             {{0, 0}},
             TopLevelChoice{1, {}}},
        // On the frame's title bar, outside the client area Qt reports: no top-level.
        Case{"OutsideEveryTopLevel", {Rect{200, 200, 800, 600}}, {300, 190}, window, {{0, 0}}, std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AtspiCoordinatesMappingTest, MapsBothWays)
{
    const Mapping m{2, {-1920, 0}};
    EXPECT_EQ(m.toApp({2200, 200}), Point(2060, 100));
    EXPECT_EQ(m.toNative(Rect{2060, 100, 140, 40}), (Rect{2200, 200, 280, 80}));
}

} // namespace
