// One picture of a whole output layout cut into its outputs at their own device sizes: which
// pictures cover a layout, where each output lies in them (offsets, negative positions, mixed
// scales), and the pixels: the picture's own where its density is the output's scale, exact block
// means for whole multiples, interpolation that takes nothing from beyond the output otherwise.
#include "wlclient/LayoutPicture.h"

#include "support/Pixels.h"

#include <QColor>
#include <QImage>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using WaylandScreen::Output;

/// A picture as the portal hands it over: blue, green, red, alpha.
struct TestPicture {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;

    LayoutPicture::Pixels pixels() const { return {bytes.data(), width, height, std::size_t(width) * 4}; }
    void set(int x, int y, const QColor& colour, int alpha = 0xff)
    {
        std::uint8_t* pixel = bytes.data() + (std::size_t(y) * width + x) * 4;
        pixel[0] = std::uint8_t(colour.blue());
        pixel[1] = std::uint8_t(colour.green());
        pixel[2] = std::uint8_t(colour.red());
        pixel[3] = std::uint8_t(alpha);
    }
};

TestPicture blankPicture(int width, int height)
{
    return {std::vector<std::uint8_t>(std::size_t(width) * height * 4), width, height};
}

/// The output's part as an image (its rows as cut() hands them over), or nothing when it
/// refuses; every fourth byte of each row must be 0xff.
std::optional<QImage> cutOut(const TestPicture& picture, const LayoutPicture::Cover& cover,
                             const Output& output)
{
    const WaylandScreen::Copied size = LayoutPicture::deviceSize(output);
    QImage image(size.width, size.height, QImage::Format_RGB32);
    int rows = 0;
    bool opaque = true;
    const bool cut = LayoutPicture::cut(picture.pixels(), cover, output, [&](const std::uint8_t* row) {
        if (rows >= size.height)
            return false;
        for (int x = 0; x < size.width; ++x)
            opaque = opaque && row[x * 4 + 3] == 0xff;
        std::memcpy(image.scanLine(rows++), row, std::size_t(size.width) * 4);
        return true;
    });
    if (!cut)
        return std::nullopt;
    EXPECT_EQ(rows, size.height);
    EXPECT_TRUE(opaque) << "an unused byte is not 0xff";
    return image;
}

LayoutPicture::Cover coverOf(const std::vector<Output>& outputs, int width, int height)
{
    const auto covered = LayoutPicture::cover(outputs, width, height);
    if (const auto* message = std::get_if<std::string>(&covered)) {
        ADD_FAILURE() << *message;
        return {};
    }
    return std::get<LayoutPicture::Cover>(covered);
}

TEST(LayoutPictureTest, APictureCoversTheOutputsBoundingBoxInTheLayoutsProportions)
{
    struct Case {
        const char* name;
        std::vector<Output> outputs;
        int width;
        int height;
        std::variant<LayoutPicture::Cover, std::string> expected;
    };
    const std::vector<Case> cases{
        {"one output at its size",
         {{"A", 0, 0, 1280, 800, 1, std::nullopt}},
         1280,
         800,
         LayoutPicture::Cover{0, 0, 1280, 800}},
        {"1x beside 2x at the larger scale",
         {{"A", 0, 0, 1280, 800, 1, std::nullopt}, {"B", 1280, 0, 800, 500, 2, std::nullopt}},
         4160,
         1600,
         LayoutPicture::Cover{0, 0, 2080, 800}},
        {"negative positions",
         {{"A", -1920, -200, 1920, 1080, 1, std::nullopt}, {"B", 0, 0, 1280, 800, 1, std::nullopt}},
         3200,
         1080,
         LayoutPicture::Cover{-1920, -200, 3200, 1080}},
        {"an offset layout that starts away from the origin",
         {{"A", 100, 50, 640, 480, 1, std::nullopt}},
         1280,
         960,
         LayoutPicture::Cover{100, 50, 640, 480}},
        {"the height rounded down",
         {{"A", 0, 0, 1000, 333, 1, std::nullopt}},
         1500,
         499,
         LayoutPicture::Cover{0, 0, 1000, 333}},
        {"the height rounded up",
         {{"A", 0, 0, 1000, 333, 1, std::nullopt}},
         1500,
         500,
         LayoutPicture::Cover{0, 0, 1000, 333}},
        {"more than a pixel too high",
         {{"A", 0, 0, 1000, 333, 1, std::nullopt}},
         1500,
         501,
         std::string("截图 1500 × 501 与显示器的布局 1000 × 333 比例不符")},
        {"the 2x output left out",
         {{"A", 0, 0, 1280, 800, 1, std::nullopt}, {"B", 1280, 0, 800, 500, 2, std::nullopt}},
         2560,
         1600,
         std::string("截图 2560 × 1600 与显示器的布局 2080 × 800 比例不符")},
        {"no outputs", {}, 100, 100, std::string("没有显示器")},
        {"an empty output",
         {{"A", 0, 0, 0, 800, 1, std::nullopt}},
         100,
         100,
         std::string("显示器 A 没有大小")},
        {"an empty picture",
         {{"A", 0, 0, 10, 10, 1, std::nullopt}},
         0,
         0,
         std::string("截图 0 × 0 与显示器的布局 10 × 10 比例不符")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutPicture::cover(c.outputs, c.width, c.height), c.expected);
    }
}

TEST(LayoutPictureTest, WhereTheDensityIsTheScaleTheOutputGetsThePicturesOwnPixels)
{
    // Every picture pixel names its position: a copy from the wrong place shows.
    const std::vector<Output> outputs{{"A", -640, 100, 640, 400, 1, std::nullopt},
                                      {"B", 0, 0, 400, 300, 2, std::nullopt}};
    const int density = 2;
    const LayoutPicture::Cover cover = coverOf(outputs, 1040 * density, 500 * density);
    TestPicture picture = blankPicture(1040 * density, 500 * density);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.set(x, y, Pixels::positionColor(x, y), 0);
    const std::optional<QImage> dense = cutOut(picture, cover, outputs[1]);
    ASSERT_TRUE(dense);
    ASSERT_EQ(dense->size(), QSize(800, 600));
    bool same = true;
    for (int y = 0; y < dense->height() && same; ++y)
        for (int x = 0; x < dense->width() && same; ++x)
            same = dense->pixelColor(x, y) == Pixels::positionColor(640 * density + x, y);
    EXPECT_TRUE(same) << "the 2x output is not the picture's pixels from (1280, 0)";
}

TEST(LayoutPictureTest, AWholeMultipleOfTheScaleGivesEachPixelTheRoundedMeanOfItsBlock)
{
    // Two logical pixels at density 2: two 2 x 2 blocks, means with halves rounded up.
    const std::vector<Output> outputs{{"A", 0, 0, 2, 1, 1, std::nullopt}};
    const LayoutPicture::Cover cover = coverOf(outputs, 4, 2);
    TestPicture picture = blankPicture(4, 2);
    const int blue[2][4] = {{10, 20, 0, 0}, {30, 41, 0, 2}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.set(x, y, QColor(x * 10 + y, 255 - blue[y][x], blue[y][x]), 0);
    const std::optional<QImage> cut = cutOut(picture, cover, outputs[0]);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), QSize(2, 1));
    EXPECT_TRUE(Pixels::near(cut->pixelColor(0, 0), QColor(6, 230, 25), 0)); // 22 / 4, 919 / 4, 101 / 4
    EXPECT_TRUE(Pixels::near(cut->pixelColor(1, 0), QColor(26, 255, 1), 0)); // 102 / 4, 1018 / 4, 2 / 4
}

/// Layouts painted as a person would see them, each output a colour of its own with a square of
/// another colour 20 points in and 10 down, the rest of the box a colour no output has.
const QColor gapColour(255, 0, 255);
const QColor squareColour(16, 224, 48);
const std::vector<QColor> outputColours{QColor(192, 64, 32), QColor(32, 96, 160), QColor(240, 200, 40)};
constexpr int squareLeft = 20, squareTop = 10, squareSide = 10;

QColor paintedAt(const std::vector<Output>& outputs, double x, double y)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        if (x < o.x || y < o.y || x >= o.x + o.width || y >= o.y + o.height)
            continue;
        const double inX = x - o.x - squareLeft, inY = y - o.y - squareTop;
        const bool square = inX >= 0 && inY >= 0 && inX < squareSide && inY < squareSide;
        return square ? squareColour : outputColours[i];
    }
    return gapColour;
}

/// The layout drawn at a density: each picture pixel takes the colour under its centre.
TestPicture paintedPicture(const std::vector<Output>& outputs, const LayoutPicture::Cover& cover, int width,
                           int height)
{
    TestPicture picture = blankPicture(width, height);
    const double density = double(width) / cover.width;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.set(
                x, y, paintedAt(outputs, cover.left + (x + 0.5) / density, cover.top + (y + 0.5) / density));
    return picture;
}

TEST(LayoutPictureTest, EachOutputComesOutAtItsDeviceSizeShowingItsOwnPart)
{
    struct Case {
        const char* name;
        std::vector<Output> outputs;
        int width;
        int height;
        /// Whole multiples: the square's edges land on device pixels exactly.
        bool sharp;
    };
    const std::vector<Case> cases{
        {"1x at density 1", {{"A", 0, 0, 64, 48, 1, std::nullopt}}, 64, 48, true},
        {"1x and 2x side by side at density 2 (the 1x one averaged)",
         {{"A", 0, 0, 64, 48, 1, std::nullopt}, {"B", 64, 0, 40, 30, 2, std::nullopt}},
         208,
         96,
         true},
        {"negative positions, stacked with an offset and a gap",
         {{"A", -50, -40, 64, 48, 1, std::nullopt}, {"B", 10, 8, 40, 30, 1, std::nullopt}},
         100,
         78,
         true},
        {"2x at density 4",
         {{"A", 0, 0, 40, 30, 2, std::nullopt}, {"B", 40, 5, 40, 30, 1, std::nullopt}},
         320,
         140,
         true},
        {"2x at density 1 (enlarged)",
         {{"A", 0, 0, 64, 48, 1, std::nullopt}, {"B", 64, 0, 40, 30, 2, std::nullopt}},
         104,
         48,
         false},
        {"2x at density 3",
         {{"A", 0, 0, 64, 48, 2, std::nullopt}, {"B", 0, 48, 40, 30, 1, std::nullopt}},
         192,
         234,
         false},
        {"1x at density 1.5, the height rounded down", {{"A", 0, 0, 64, 47, 1, std::nullopt}}, 96, 70, false},
        {"2x with the picture a row short", {{"A", 0, 0, 64, 48, 2, std::nullopt}}, 128, 95, true},
        // mutter's physical layout: a 2x output spans its device pixels in the layout.
        {"physical: 2x beside 1x at density 1, both the picture's own",
         {{"A", 0, 0, 64, 48, 2, WaylandScreen::DeviceSize{64, 48}},
          {"B", 64, 0, 40, 30, 1, WaylandScreen::DeviceSize{40, 30}}},
         104,
         48,
         true},
        // A fractional scale (1.5, told to clients as 2): its device pixels are the picture's own.
        {"logical: 1.5 at density 1.5",
         {{"A", 0, 0, 64, 48, 2, WaylandScreen::DeviceSize{96, 72}}},
         96,
         72,
         true},
        {"logical: 1.5 beside 1x at density 1.5 (the 1x one interpolated)",
         {{"A", 0, 0, 64, 48, 2, WaylandScreen::DeviceSize{96, 72}},
          {"B", 64, 0, 40, 30, 1, WaylandScreen::DeviceSize{40, 30}}},
         156,
         72,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutPicture::Cover cover = coverOf(c.outputs, c.width, c.height);
        const TestPicture picture = paintedPicture(c.outputs, cover, c.width, c.height);
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            const Output& o = c.outputs[i];
            SCOPED_TRACE(o.name);
            const std::optional<QImage> cut = cutOut(picture, cover, o);
            ASSERT_TRUE(cut);
            // Device pixels per layout pixel: the mode over the layout size, else the scale.
            const int w = o.device ? o.device->width : o.width * o.scale;
            const int h = o.device ? o.device->height : o.height * o.scale;
            const double s = double(w) / o.width;
            ASSERT_EQ(cut->size(), QSize(w, h));
            // The corners are the output's own colour: nothing of a neighbour or the gap.
            for (const QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
                EXPECT_TRUE(Pixels::near(cut->pixelColor(p), outputColours[i], 0)) << p.x() << "," << p.y();
            const auto at = [s](double logical) { return int(std::lround(logical * s)); };
            const QPoint middle(at(squareLeft + squareSide / 2), at(squareTop + squareSide / 2));
            EXPECT_TRUE(Pixels::near(cut->pixelColor(middle), squareColour, 0));
            EXPECT_TRUE(Pixels::near(cut->pixelColor(at(squareLeft - 3), middle.y()), outputColours[i], 0));
            if (c.sharp) {
                const QPoint corner(at(squareLeft), at(squareTop));
                const QPoint end(at(squareLeft + squareSide) - 1, at(squareTop + squareSide) - 1);
                EXPECT_TRUE(Pixels::near(cut->pixelColor(corner), squareColour, 0));
                EXPECT_TRUE(Pixels::near(cut->pixelColor(end), squareColour, 0));
                EXPECT_TRUE(Pixels::near(cut->pixelColor(corner.x() - 1, corner.y()), outputColours[i], 0));
                EXPECT_TRUE(Pixels::near(cut->pixelColor(end.x() + 1, end.y()), outputColours[i], 0));
                EXPECT_TRUE(Pixels::near(cut->pixelColor(end.x(), end.y() + 1), outputColours[i], 0));
            }
        }
    }
}

TEST(LayoutPictureTest, RefusesOutputsOutsideThePictureAndPicturesItDidNotCover)
{
    const std::vector<Output> outputs{{"A", 0, 0, 64, 48, 1, std::nullopt}};
    const LayoutPicture::Cover cover = coverOf(outputs, 128, 96);
    const TestPicture picture = blankPicture(128, 96);
    EXPECT_FALSE(cutOut(picture, cover, {"elsewhere", 32, 0, 64, 48, 1, std::nullopt}));
    EXPECT_FALSE(cutOut(picture, cover, {"above", 0, -1, 64, 48, 1, std::nullopt}));
    EXPECT_FALSE(cutOut(blankPicture(128, 80), cover, outputs[0]));
    // A refusing consumer stops the rows.
    int rows = 0;
    EXPECT_FALSE(LayoutPicture::cut(picture.pixels(), cover, outputs[0],
                                    [&](const std::uint8_t*) { return ++rows < 3; }));
    EXPECT_EQ(rows, 3);
}

} // namespace
