// PinModeTest: where the pinned window goes and how large it is.
#include "apps/shot/PinMode.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ActionsTest, PinWindowSizeIsPixelsOverTheScaleWithinOnePointAndTheLongestSide)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int width, height;
        double scale;
        Size size;
    };
    const Case cases[] = {
        {"the display's scale", 800, 600, 2, {400, 300}},
        {"a scale below a hundredth", 50, 40, 0.001, {5000, 4000}},
        {"a negative scale", 50, 40, -3, {5000, 4000}},
        {"a hundredth would pass the longest side",
         100,
         50,
         0.01,
         {Actions::maxPinSide, Actions::maxPinSide / 2}},
        {"a tiny scale on a 5K picture", 5120, 2880, 1e-300, {Actions::maxPinSide, 4608}},
        {"an infinite scale: one point on the short side", 800, 600, inf, {800.0 / 600, 1}},
        {"a huge scale", 600, 800, 1e300, {1, 800.0 / 600}},
        {"a picture far longer than wide: the longest side wins",
         100000,
         10,
         1,
         {Actions::maxPinSide, 10 / (100000 / Actions::maxPinSide)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Actions::pinWindowSize(c.width, c.height, c.scale), c.size) << c.what;
}

TEST(ActionsTest, PinOriginKeepsTheWindowInsideTheAvailableAreaUnderItsCentre)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A primary 1920 x 1080 display with a 30-point panel on top, and a second one to its right.
    const std::vector<Actions::DisplayArea> two{
        {{0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}},
    };
    struct Case {
        const char* what;
        Point canvas;
        Size size;
        std::vector<Actions::DisplayArea> displays;
        Point origin;
    };
    const Case cases[] = {
        {"fits where it is", {100, 50}, {400, 300}, two, {100, 50}},
        {"under the panel", {100, 10}, {400, 300}, two, {100, 30}},
        {"past the right edge of the second display", {2900, 800}, {400, 300}, two, {2800, 724}},
        {"centre on the second display", {1800, 100}, {400, 300}, two, {1920, 100}},
        {"below every display: the first one's bottom", {500, 5000}, {400, 300}, two, {500, 780}},
        {"larger than the area: left and bottom edges", {300, 300}, {10000, 10000}, two, {0, -8920}},
        {"no displays: a 1920 x 1080 area", {1800, 1000}, {400, 300}, {}, {1520, 780}},
        {"not a number: the area's top left", {nan, nan}, {400, 300}, two, {0, 30}},
        {"infinite: the first display's far edges", {inf, inf}, {400, 300}, two, {1520, 780}},
        {"minus infinity: the near edges", {-inf, -inf}, {400, 300}, two, {0, 30}},
        {"far off every display", {1e300, -1e300}, {400, 300}, two, {1520, 30}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Actions::pinOrigin(c.canvas, c.size, c.displays), c.origin) << c.what;
}

} // namespace
