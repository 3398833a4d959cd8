// SwayScrolling's decision that needs no compositor: which part of the overlay window sway takes
// for the window while the opening must reach the window below.
#include "wayland/SwayScrolling.h"

#include <QByteArray>
#include <QRect>

#include <gtest/gtest.h>
#include <string>

namespace {

struct BoxCase {
    const char* name;
    QRect hole;
    QRect box;
};

class LargestBeside : public testing::TestWithParam<BoxCase> {};

// A 1280 × 800 output.
INSTANTIATE_TEST_SUITE_P(
    Holes, LargestBeside,
    testing::Values(
        // Left of the selection is 200 × 800, right 680 × 800, above 1280 × 100, below 1280 × 280.
        BoxCase{"RightIsLargest", QRect(200, 100, 400, 420), QRect(600, 0, 680, 800)},
        BoxCase{"BelowIsLargest", QRect(0, 0, 1280, 300), QRect(0, 300, 1280, 500)},
        BoxCase{"AboveIsLargest", QRect(100, 600, 1000, 200), QRect(0, 0, 1280, 600)},
        BoxCase{"LeftIsLargest", QRect(900, 0, 380, 800), QRect(0, 0, 900, 800)},
        // Only the part on the output counts.
        BoxCase{"HoleOverTheEdge", QRect(1000, -50, 500, 900), QRect(0, 0, 1000, 800)},
        BoxCase{"HoleElsewhere", QRect(1400, 0, 100, 100), QRect(0, 0, 1280, 800)},
        BoxCase{"HoleCoversAll", QRect(-10, -10, 1300, 820), QRect()}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST_P(LargestBeside, LeavesTheHoleOut)
{
    const QRect whole(0, 0, 1280, 800);
    const QRect box = SwayScrolling::largestBeside(whole, GetParam().hole);
    EXPECT_EQ(box, GetParam().box);
    EXPECT_FALSE(box.intersects(GetParam().hole));
    EXPECT_TRUE(box.isEmpty() || whole.contains(box));
}

} // namespace
