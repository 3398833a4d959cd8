#include "overlay/Magnifier.h"

#include "annotate/CanvasModel.h"
#include "annotate/Draw2D.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

const Rect display{0, 0, 1440, 900};

std::string describe(const Rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

// ---- Placement --------------------------------------------------------------------------------

TEST(MagnifierTest, LoupeGoesRightAndBelowUnlessAnEdgeIsNear)
{
    struct Case {
        const char* name;
        Point local;
        Rect view;
        Point expected;
    };
    const Case cases[] = {
        {"open middle", {700, 400}, display, {724, 424}},
        {"top-left corner", {2, 2}, display, {26, 26}},
        {"100 from the right edge", {1340, 400}, display, {1198, 424}},
        {"right edge, just fits", {1294, 400}, display, {1318, 424}},
        {"right edge, just too far", {1294.5, 400}, display, {1152.5, 424}},
        {"bottom edge: above, 148 up", {700, 880}, display, {724, 732}},
        {"bottom, loupe and label just fit", {700, 724}, display, {724, 748}},
        {"bottom, label would not fit", {700, 724.5}, display, {724, 576.5}},
        {"top-right corner", {1430, 3}, display, {1288, 27}},
        {"bottom-left corner", {3, 890}, display, {27, 742}},
        {"bottom-right corner", {1439, 899}, display, {1297, 751}},
        {"view too small either way", {50, 60}, {0, 0, 100, 120}, {4, 4}},
        {"smaller view, its own edges", {300, 200}, {0, 0, 400, 300}, {158, 52}},
    };
    for (const Case& c : cases) {
        const Rect loupe = Magnifier::loupeRect(c.local, c.view);
        EXPECT_EQ(loupe, (Rect{c.expected.x, c.expected.y, 118, 118})) << c.name << ": " << describe(loupe);
    }
}

TEST(MagnifierTest, LabelGoesBelowTheLoupeUnlessTheViewEndsThere)
{
    // Flipped above the pointer near the bottom, the label stays below the loupe, in the
    // 30-point band over the pointer.
    const Rect aboveThePointer = Magnifier::loupeRect({700, 880}, display);
    EXPECT_EQ(Magnifier::labelOrigin(aboveThePointer, display), (Point{724, 854}));
    EXPECT_EQ(Magnifier::labelOrigin({100, 100, 118, 118}, display), (Point{100, 222}));
    // A view so low that 22 points below the loupe do not fit: above the loupe.
    EXPECT_EQ(Magnifier::labelOrigin({34, 4, 118, 118}, {0, 0, 300, 148}), (Point{34, 126}));
    EXPECT_EQ(Magnifier::labelOrigin({34, 4, 118, 118}, {0, 0, 300, 147.9}), (Point{34, -20}));
}

// ---- Readout ----------------------------------------------------------------------------------

TEST(MagnifierTest, ReadoutGivesThePixelInTheFrozenImageItsColourAndTheSelectionInPoints)
{
    QImage retinaImage(800, 600, QImage::Format_RGB32);
    retinaImage.fill(QColor(0x12, 0xab, 0xef));
    retinaImage.setPixelColor(200, 101, QColor(1, 2, 3)); // the pixel holding (100.3, 50.7)
    QImage rightImage(400, 300, QImage::Format_RGB32);
    rightImage.fill(QColor(255, 0, 128));
    const Shot retina = Shot::fromImage({0, 0, 400, 300}, retinaImage);
    const Shot right = Shot::fromImage({1440, -100, 400, 300}, rightImage);
    struct Case {
        Point cursor;
        const Shot* shot;
        std::optional<Rect> selection;
        std::string expected;
    };
    const Case cases[] = {
        {{100.3, 50.7}, &retina, std::nullopt, "201, 101   #010203"},
        {{100.25, 50.75},
         &retina,
         std::nullopt,
         "201, 102   #010203"}, // halves away from zero; the pixel holding it is the same
        {{0, 0}, &retina, std::nullopt, "0, 0   #12ABEF"},
        {{1500.5, -89.5}, &right, std::nullopt, "61, 11   #FF0080"},
        // Off its display, past the top-left corner: no pixel, no colour.
        {{1439.5, -100.5}, &right, std::nullopt, "-1, -1"},
        {{1840, 0}, &right, std::nullopt, "400, 100"},
        {{100.3, 50.7}, &retina, Rect{10, 10, 300.4, 199.5}, "201, 101   #010203   300\u00d7200"},
        {{100.3, 50.7}, &retina, Rect{310.4, 209.5, -300.4, -199.5}, "201, 101   #010203   300\u00d7200"},
        {{100.3, 50.7}, &retina, Rect{10, 10, 0, 50}, "201, 101   #010203"},
        {{100.3, 50.7}, &retina, Rect::null(), "201, 101   #010203"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Magnifier::readout(c.cursor, *c.shot, c.selection), c.expected);
}

// ---- Painting ---------------------------------------------------------------------------------

/// A frozen image in which every pixel differs from its neighbours: red steps with x, green
/// with y, blue alternates.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, (x + y) % 2 ? 230 : 20));
    }
    return image;
}

const QColor backdrop(128, 128, 128);

/// One view of `viewSize` points at `viewOrigin`, painted grey at 2 device pixels per point,
/// with the loupe drawn over it.
struct View {
    View(const CanvasModel& model, Point cursor, Point viewOrigin = {0, 0}, Size viewSize = {400, 300},
         std::optional<Rect> selection = std::nullopt)
        : bounds{0, 0, viewSize.width, viewSize.height},
          image(int(viewSize.width * 2), int(viewSize.height * 2), QImage::Format_ARGB32_Premultiplied)
    {
        image.setDevicePixelRatio(2);
        image.fill(backdrop);
        QPainter painter(&image);
        Magnifier::draw(painter, cursor, model, selection, viewOrigin, bounds);
    }

    /// The device pixel holding a point in view coordinates.
    QColor at(Point p) const { return image.pixelColor(int(std::floor(p.x * 2)), int(std::floor(p.y * 2))); }

    Rect bounds;
    QImage image;
};

::testing::AssertionResult sameColor(QColor actual, QColor expected)
{
    if (actual.rgb() == expected.rgb())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << actual.name().toStdString() << ", expected " << expected.name().toStdString();
}

TEST(MagnifierTest, LoupeShowsTheFrozenPixelsAroundThePointerEightTimesEnlarged)
{
    struct Case {
        const char* name;
        std::vector<Shot> shots;
        Point viewOrigin;
        Point cursor;
        Point pointerPixel;
        Point offPointerProbe; // from the loupe's centre, clear of the crosshair, in the pointer's pixel
    };
    const Case cases[] = {
        {"scale 1",
         {Shot::fromImage({0, 0, 400, 300}, pattern(400, 300))},
         {0, 0},
         {100.5, 50.5},
         {100, 50},
         {2, 2}},
        {"scale 2",
         {Shot::fromImage({0, 0, 400, 300}, pattern(800, 600))},
         {0, 0},
         {100.3, 50.7},
         {200, 101},
         {-1.5, 1.5}},
        {"second display, scale 2",
         {Shot::fromImage({0, 0, 400, 300}, pattern(400, 300)),
          Shot::fromImage({400, 0, 400, 300}, pattern(800, 600))},
         {400, 0},
         {500.3, 50.7},
         {200, 101},
         {-1.5, 1.5}},
    };
    for (const Case& c : cases) {
        const CanvasModel model({0, 0, 800, 300}, c.shots);
        const Shot& s = *model.shot(c.cursor);
        const View view(model, c.cursor, c.viewOrigin);
        const Point local{c.cursor.x - c.viewOrigin.x, c.cursor.y - c.viewOrigin.y};
        const Rect loupe = Magnifier::loupeRect(local, view.bounds);
        const Point mid{loupe.midX(), loupe.midY()};

        EXPECT_TRUE(sameColor(view.at(mid.offsetBy(c.offPointerProbe.x, c.offPointerProbe.y)),
                              s.image.pixelColor(int(c.pointerPixel.x), int(c.pointerPixel.y))))
            << c.name << ": the pointer's pixel at the loupe's centre";

        // The centre of each neighbour's magnified square shows that neighbour.
        const double side = Magnifier::magnification / s.scale;
        for (int di = -3; di <= 3; ++di) {
            for (int dj = -3; dj <= 3; ++dj) {
                if (di == 0 || dj == 0)
                    continue; // squares crossed by the crosshair
                const int i = int(c.pointerPixel.x) + di;
                const int j = int(c.pointerPixel.y) + dj;
                const Point square{mid.x + ((i + 0.5) / s.scale - (c.cursor.x - s.rect.x)) * 8,
                                   mid.y + ((j + 0.5) / s.scale - (c.cursor.y - s.rect.y)) * 8};
                EXPECT_TRUE(sameColor(view.at(square), s.image.pixelColor(i, j)))
                    << c.name << ": pixel (" << i << ", " << j << "), squares " << side << " points wide";
            }
        }
    }
}

TEST(MagnifierTest, MagnifiedPixelsAreHardEdgedSquaresUnderACrosshairAndAWhiteBorder)
{
    const CanvasModel model({0, 0, 400, 300}, {Shot::fromImage({0, 0, 400, 300}, pattern(400, 300))});
    const Point cursor{100.5, 50.5};
    const View view(model, cursor);
    const Rect loupe = Magnifier::loupeRect(cursor, view.bounds);
    ASSERT_EQ(loupe, (Rect{124.5, 74.5, 118, 118}));

    // Pixel 100's square spans 179.5 ... 187.5; device pixels on either side of that edge show
    // the two pixels unblended (nearest neighbour).
    const double edge = loupe.midX() + 4;
    const double row = loupe.midY() + 10; // pixel row 51
    EXPECT_TRUE(sameColor(view.at({edge - 0.25, row}), model.shots[0].image.pixelColor(100, 51)));
    EXPECT_TRUE(sameColor(view.at({edge + 0.25, row}), model.shots[0].image.pixelColor(101, 51)));
    EXPECT_TRUE(sameColor(view.at({edge - 7.75, row}), model.shots[0].image.pixelColor(100, 51)));

    // The crosshair: 1 point wide through the centre, from edge to edge of the loupe.
    for (const Point p :
         {Point{loupe.midX(), loupe.minY() + 0.25}, Point{loupe.midX(), loupe.maxY() - 0.25},
          Point{loupe.minX() + 0.25, loupe.midY()}, Point{loupe.maxX() - 0.25, loupe.midY()}}) {
        const QColor c = view.at(p);
        EXPECT_GT(c.red(), 225) << p.x << ", " << p.y;
        EXPECT_LT(c.green(), 95) << p.x << ", " << p.y;
        EXPECT_LT(c.blue(), 95) << p.x << ", " << p.y;
    }
    EXPECT_FALSE(sameColor(view.at({loupe.midX() + 0.75, row}), view.at({loupe.midX(), row})));

    // The border: white, 1 point, just outside the loupe.
    for (const Point p :
         {Point{loupe.minX() - 0.5, row}, Point{loupe.maxX() + 0.5, row},
          Point{loupe.midX() + 20, loupe.minY() - 0.5}, Point{loupe.midX() + 20, loupe.maxY() + 0.5}})
        EXPECT_TRUE(sameColor(view.at(p), Qt::white)) << p.x << ", " << p.y;
    EXPECT_TRUE(sameColor(view.at({loupe.minX() - 1.25, row}), backdrop));
    EXPECT_TRUE(sameColor(view.at({loupe.maxX() + 1.25, row}), backdrop));
}

TEST(MagnifierTest, ReadoutLabelSitsBelowTheLoupe)
{
    const CanvasModel model({0, 0, 400, 300}, {Shot::fromImage({0, 0, 400, 300}, pattern(400, 300))});
    const Point cursor{100.5, 50.5};
    const std::optional<Rect> selection = Rect{10, 10, 300.4, 199.5};
    const View view(model, cursor, {0, 0}, {400, 300}, selection);
    const Rect loupe = Magnifier::loupeRect(cursor, view.bounds);
    const std::string text = Magnifier::readout(cursor, model.shots[0], selection);
    ASSERT_EQ(text, "101, 51   #745A14   300\u00d7200"); // pixel (100, 50) of the pattern
    const Size size = Draw2D::measure(text, 12);
    const Rect label{loupe.minX(), loupe.maxY() + 4, size.width + 14, size.height + 6};

    int white = 0;
    int dark = 0;
    for (double x = label.minX() + 1; x < label.maxX() - 1; x += 0.5) {
        for (double y = label.minY() + 1; y < label.maxY() - 1; y += 0.5) {
            const QColor c = view.at({x, y});
            white += c.red() > 240 && c.green() > 240 && c.blue() > 240;
            dark += c.red() < 50 && c.green() < 50 && c.blue() < 50;
        }
    }
    EXPECT_GT(white, 40) << "text";
    EXPECT_GT(dark, int(label.width * label.height * 4 / 2)) << "mostly the dark label";
    EXPECT_LT(view.at({label.minX() + 3, label.midY()}).red(), 50) << "left padding";
    EXPECT_TRUE(sameColor(view.at({label.minX() + 3, label.maxY() + 1}), backdrop)) << "label ends";
    EXPECT_TRUE(sameColor(view.at({label.maxX() + 1, label.midY()}), backdrop)) << "label ends";
}

TEST(MagnifierTest, LoupeHasNoBackgroundBeyondTheFrozenImage)
{
    // The pointer at (2, 2): the image's left and top edges fall inside the loupe, 16 points
    // from its centre; the view's earlier painting shows outside them.
    const CanvasModel model({0, 0, 400, 300}, {Shot::fromImage({0, 0, 400, 300}, pattern(400, 300))});
    const View view(model, {2, 2});
    const Rect loupe = Magnifier::loupeRect({2, 2}, view.bounds);
    const Point mid{loupe.midX(), loupe.midY()};
    EXPECT_TRUE(sameColor(view.at(mid.offsetBy(-30, -30)), backdrop));
    EXPECT_TRUE(sameColor(view.at(mid.offsetBy(-16.25, 20)), backdrop));
    EXPECT_TRUE(sameColor(view.at(mid.offsetBy(-15.75, 20)), model.shots[0].image.pixelColor(0, 4)));
    EXPECT_TRUE(sameColor(view.at(mid.offsetBy(20, -16.25)), backdrop));
    EXPECT_TRUE(sameColor(view.at(mid.offsetBy(20, -15.75)), model.shots[0].image.pixelColor(4, 0)));
}

TEST(MagnifierTest, NothingIsDrawnWithThePointerOutsideTheViewOrWithoutShots)
{
    const CanvasModel model({0, 0, 800, 300}, {Shot::fromImage({0, 0, 400, 300}, pattern(400, 300)),
                                               Shot::fromImage({400, 0, 400, 300}, pattern(400, 300))});
    const CanvasModel empty({0, 0, 400, 300}, {});
    struct Case {
        const char* name;
        const CanvasModel* model;
        Point cursor;
    };
    const Case cases[] = {
        {"on the other display", &model, {500, 50}},
        {"on the view's right edge (half-open)", &model, {400, 50}},
        {"above the view", &model, {100, -0.5}},
        {"no shots", &empty, {100, 50}},
    };
    QImage blank(800, 600, QImage::Format_ARGB32_Premultiplied);
    blank.setDevicePixelRatio(2);
    blank.fill(backdrop);
    for (const Case& c : cases) {
        const View view(*c.model, c.cursor);
        EXPECT_EQ(view.image, blank) << c.name;
    }
}

} // namespace
