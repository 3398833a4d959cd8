#include "annotate/CanvasModel.h"
#include "support/Pixels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace {

using Pixels::near;
using Pixels::positionColor;

TEST(PixelatedTest, GridIsOneTwelfthOfTheCanvasWithinLimits)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string name;
        Rect canvas;
        std::optional<QSize> grid;
    } cases[] = {
        {"a 2560 × 1440 display", {0, 0, 2560, 1440}, QSize(213, 120)},
        {"halves round away from zero", {0, 0, 18, 6}, QSize(2, 1)},
        {"just under a half rounds down", {0, 0, 17.9, 5.9}, std::nullopt},
        {"one block", {0, 0, 12, 12}, QSize(1, 1)},
        {"7999 blocks wide", {0, 0, 12 * 7999.4, 12}, QSize(7999, 1)},
        {"8000 blocks wide", {0, 0, 12 * 7999.5, 12}, std::nullopt},
        {"8000 blocks high", {0, 0, 12, 12 * 8000}, std::nullopt},
        {"a negative size counts by its length", {24, 24, -24, -12}, QSize(2, 1)},
        {"infinite width", {0, 0, inf, 100}, std::nullopt},
        {"infinite origin", {-inf, 0, 100, 100}, std::nullopt},
        {"NaN height", {0, 0, 100, std::nan("")}, std::nullopt},
        {"the null rectangle", Rect::null(), std::nullopt},
    };
    for (const auto& c : cases) {
        const CanvasModel model(c.canvas, {});
        const std::optional<QImage> grid = model.buildPixelated();
        ASSERT_EQ(grid.has_value(), c.grid.has_value()) << c.name;
        if (grid) {
            EXPECT_EQ(grid->size(), *c.grid) << c.name;
            // Nothing on it: opaque black everywhere.
            EXPECT_TRUE(near(Pixels::at(*grid, 0, 0), Qt::black, 0)) << c.name;
            EXPECT_TRUE(near(Pixels::at(*grid, grid->width() - 1, grid->height() - 1), Qt::black, 0))
                << c.name;
        }
    }
}

TEST(PixelatedTest, EachBlockIsTheShotPixelUnderItsCentre)
{
    // Canvas at (-24, -12), 5 × 3 blocks. A 1× shot on the left, a 2× strip along the top to
    // its right that ends at x = 30, inside the last block column, and a third shot from x = 30
    // on, which holds that column's centre and so takes the block. No shot below the strip.
    const CanvasModel model({-24, -12, 60, 36},
                            {
                                Shot::fromImage({-24, -12, 24, 36}, Pixels::positionImage(24, 36)),
                                Shot::fromImage({0, -12, 30, 12}, Pixels::positionImage(60, 24)),
                                Shot::fromImage({30, -12, 6, 12}, Pixels::positionImage(12, 24)),
                            });
    const std::optional<QImage> grid = model.buildPixelated();
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->size(), QSize(5, 3));
    const struct {
        int col, row;
        QColor color;
    } probes[] = {
        {0, 0, positionColor(6, 6)},
        {1, 0, positionColor(18, 6)},
        {0, 2, positionColor(6, 30)},
        {1, 2, positionColor(18, 30)},
        {2, 0, positionColor(12, 12)}, // 2×: pixel (2 × 6, 2 × 6)
        {3, 0, positionColor(36, 12)},
        {4, 0, positionColor(0, 12)}, // centre x 30: the third shot
        {2, 1, Qt::black},
        {4, 2, Qt::black},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(near(Pixels::at(*grid, p.col, p.row), p.color, 0)) << p.col << ", " << p.row;
}

TEST(PixelatedTest, LaterShotsPaintOverEarlierOnes)
{
    const Rect display{0, 0, 48, 24};
    const CanvasModel mirrored(display, {Shot::fromImage(display, Pixels::solid(48, 24, Qt::red)),
                                         Shot::fromImage({24, 0, 24, 24}, Pixels::solid(48, 48, Qt::blue))});
    const std::optional<QImage> grid = mirrored.buildPixelated();
    ASSERT_TRUE(grid);
    EXPECT_TRUE(near(Pixels::at(*grid, 1, 1), Qt::red, 0));
    EXPECT_TRUE(near(Pixels::at(*grid, 2, 1), Qt::blue, 0));
    EXPECT_TRUE(near(Pixels::at(*grid, 3, 0), Qt::blue, 0));
}

TEST(PixelatedTest, TranslucentShotsBlendOverWhatIsBelow)
{
    const Rect display{0, 0, 12, 12};
    const CanvasModel model(display,
                            {Shot::fromImage(display, Pixels::solid(12, 12, QColor(0, 0, 255))),
                             Shot::fromImage(display, Pixels::solid(12, 12, QColor(255, 0, 0, 128)))});
    const std::optional<QImage> grid = model.buildPixelated();
    ASSERT_TRUE(grid);
    EXPECT_TRUE(near(Pixels::at(*grid, 0, 0), QColor(128, 0, 127), 1));
}

} // namespace
