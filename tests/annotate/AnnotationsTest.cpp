#include "annotate/Annotations.h"

#include "annotate/Paint.h"
#include "support/Pixels.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pixels::near;

const Color red = Color::rgba(0.98, 0.2, 0.24);
const Color blue = Color::rgba(0.16, 0.5, 0.98);
const QColor white(255, 255, 255);

/// Shapes painted over a background, `zoom` pixels per canvas point, with the canvas point
/// area.origin() at the top-left pixel corner.
struct Painted {
    Rect area;
    double zoom = 1;
    QImage image;

    /// The pixel under canvas point p.
    QColor at(Point p) const
    {
        return Pixels::at(image, int(std::floor((p.x - area.x) * zoom)),
                          int(std::floor((p.y - area.y) * zoom)));
    }
};

Painted paint(const std::vector<Shape>& shapes, CanvasModel& model, Rect area, double zoom = 1,
              QColor background = white)
{
    Painted out{
        area, zoom,
        Pixels::solid(int(std::lround(area.width * zoom)), int(std::lround(area.height * zoom)), background)};
    QPainter painter(&out.image);
    painter.scale(zoom, zoom);
    painter.translate(-area.x, -area.y);
    for (const Shape& shape : shapes)
        Render::shape(shape, painter, model);
    return out;
}

Painted paint(const Shape& shape, Rect area, double zoom = 1, QColor background = white)
{
    CanvasModel model(area, {});
    return paint(std::vector<Shape>{shape}, model, area, zoom, background);
}

/// A canvas point that must show the shape's colour (ink) or stay background.
struct Probe {
    Point p;
    bool ink;
};

void expectProbes(const Painted& painted, const QColor& ink, const QColor& background,
                  const std::vector<Probe>& probes, const std::string& name)
{
    for (const Probe& probe : probes) {
        EXPECT_TRUE(near(painted.at(probe.p), probe.ink ? ink : background))
            << name << ": (" << probe.p.x << ", " << probe.p.y << ") should be "
            << (probe.ink ? "ink" : "background");
    }
}

TEST(RenderTest, OutlinesLieInsideTheirRectangle)
{
    // Width 8 at (10, 10, 100, 50): the outer edge is exactly the rectangle, the inner edge 8 in.
    const Painted rect = paint(RectShape{{10, 10, 100, 50}, red, 8}, {0, 0, 120, 70});
    expectProbes(rect, Paint::toQt(red), white,
                 {
                     {{10.5, 10.5}, true}, // a mitred corner is square
                     {{109.5, 59.5}, true},
                     {{9.5, 30}, false},
                     {{10.5, 30}, true},
                     {{110.5, 30}, false},
                     {{109.5, 30}, true},
                     {{50, 9.5}, false},
                     {{50, 10.5}, true},
                     {{50, 60.5}, false},
                     {{50, 59.5}, true},
                     {{17.5, 30}, true},
                     {{18.5, 30}, false},
                     {{102.5, 30}, true},
                     {{101.5, 30}, false},
                     {{50, 17.5}, true},
                     {{50, 18.5}, false},
                     {{50, 52.5}, true},
                     {{50, 51.5}, false},
                 },
                 "rect");

    // The ellipse inscribed in the same rectangle, its stroke inside it as well.
    const Painted ellipse = paint(EllipseShape{{10, 10, 100, 50}, red, 8}, {0, 0, 120, 70});
    expectProbes(ellipse, Paint::toQt(red), white,
                 {
                     {{11.5, 35}, true},
                     {{9.5, 35}, false},
                     {{108.5, 35}, true},
                     {{110.5, 35}, false},
                     {{60, 10.5}, true},
                     {{60, 59.5}, true},
                     {{60, 35}, false},
                     {{12, 12}, false}, // the rectangle's corner is off the ellipse
                 },
                 "ellipse");
}

TEST(RenderTest, DegenerateShapesDrawNothing)
{
    const struct {
        std::string name;
        Shape shape;
    } cases[] = {
        {"arrow shorter than half a point", ArrowShape{{20, 20}, {20.3, 20.3}, red, 4}},
        {"arrow of length zero", ArrowShape{{20, 20}, {20, 20}, red, 4}},
        {"stroke without points", StrokeShape{{}, red, 4, false}},
        {"highlighter without points", StrokeShape{{}, red, 4, true}},
        {"rect narrower than its line", RectShape{{10, 10, 6, 30}, red, 8}},
        {"ellipse lower than its line", EllipseShape{{10, 10, 30, 6}, red, 8}},
    };
    for (const auto& c : cases) {
        const Painted painted = paint(c.shape, {0, 0, 50, 50});
        EXPECT_EQ(painted.image, Pixels::solid(50, 50, white)) << c.name;
    }
}

TEST(RenderTest, ArrowHeadGeometry)
{
    const QColor ink = Paint::toQt(blue);
    // Length 10, width 2: the head is 7 long (0.7 × 10 wins over 11) and 2.94 wide each side.
    const Painted shortArrow = paint(ArrowShape{{0, 5}, {10, 5}, blue, 2}, {-5, 0, 20, 10}, 20);
    expectProbes(shortArrow, ink, white,
                 {
                     {{9.8, 5}, true},        // just behind the tip
                     {{10.2, 5}, false},      // past the tip: the shaft's round cap stays inside
                     {{3.2, 5 + 2.6}, true},  // the base corner's flank (2.86 wide there)
                     {{3.2, 5 + 3.1}, false}, // outside the flank
                     {{2.7, 5 + 1.5}, false}, // behind the base, beside the shaft
                     {{1, 5 + 0.8}, true},    // the shaft, 2 wide
                     {{1, 5 + 1.2}, false},
                     {{-0.8, 5}, true}, // the tail's round cap
                     {{-1.2, 5}, false},
                 },
                 "length 10");

    // Length 100, width 4: the head is 18 long and 7.56 wide each side of the axis.
    const Painted longArrow = paint(ArrowShape{{0, 20}, {100, 20}, blue, 4}, {-10, 0, 120, 40}, 4);
    expectProbes(longArrow, ink, white,
                 {
                     {{99, 20}, true},
                     {{100.3, 20}, false},
                     {{82.3, 20 + 7.0}, true}, // 7.43 wide just after the base
                     {{82.3, 20 - 7.0}, true},
                     {{82.3, 20 + 7.9}, false},
                     {{82.3, 20 - 7.9}, false},
                     {{81.6, 20 + 3}, false}, // behind the base only the shaft, 4 wide
                     {{81.6, 20 + 1.6}, true},
                     {{91, 20 + 3.3}, true}, // half way: 3.78 wide
                     {{91, 20 + 4.1}, false},
                 },
                 "length 100");
}

TEST(RenderTest, OnePointStrokeIsADotOfTheLineWidth)
{
    const QColor background = white;
    const struct {
        std::string name;
        StrokeShape stroke;
        double radius;
        QColor ink;
    } cases[] = {
        {"pen: diameter w", {{{20, 20}}, red, 8, false}, 4, Paint::toQt(red)},
        // The pen's alpha is replaced by 1, not multiplied.
        {"pen with a translucent colour", {{{20, 20}}, red.withAlpha(0.5), 8, false}, 4, Paint::toQt(red)},
        {"highlighter: diameter 4w",
         {{{20, 20}}, red, 4, true},
         8,
         Pixels::over(Paint::toQt(red), 0.38, background)},
    };
    for (const auto& c : cases) {
        const Painted painted = paint(c.stroke, {0, 0, 40, 40}, 10);
        const double r = c.radius;
        const double diagonal = r / std::sqrt(2.0);
        expectProbes(painted, c.ink, background,
                     {
                         {{20, 20}, true},
                         {{20 + r - 0.2, 20}, true},
                         {{20 + r + 0.2, 20}, false},
                         {{20, 20 - r + 0.2}, true},
                         {{20, 20 - r - 0.2}, false},
                         {{20 - diagonal + 0.2, 20 + diagonal - 0.2}, true},
                         {{20 - diagonal - 0.2, 20 + diagonal + 0.2}, false}, // round, not square
                     },
                     c.name);
    }
}

TEST(RenderTest, HighlighterIsTranslucentOverDarkAndLightWithFlatEnds)
{
    // Left half black, right half white; a highlighter of width 5 (20 wide) across both.
    QImage image = Pixels::solid(200, 60, white);
    QPainter(&image).fillRect(0, 0, 100, 60, Qt::black);
    CanvasModel model({0, 0, 200, 60}, {});
    {
        QPainter painter(&image);
        // A translucent colour ends at the highlighter's own 38 %, not 38 % of it.
        Render::shape(StrokeShape{{{20, 30}, {180, 30}}, red.withAlpha(0.5), 5, true}, painter, model);
    }
    const QColor overDark = Pixels::over(Paint::toQt(red), 0.38, Qt::black);
    const QColor overLight = Pixels::over(Paint::toQt(red), 0.38, white);
    EXPECT_TRUE(near(Pixels::at(image, 50, 30), overDark));
    EXPECT_TRUE(near(Pixels::at(image, 150, 30), overLight));
    EXPECT_TRUE(near(Pixels::at(image, 150, 21), overLight)); // 20 wide: y 20 ... 40
    EXPECT_TRUE(near(Pixels::at(image, 150, 39), overLight));
    EXPECT_TRUE(near(Pixels::at(image, 150, 19), white));
    EXPECT_TRUE(near(Pixels::at(image, 150, 40), white));
    // Flat ends: nothing before the first point or after the last.
    EXPECT_TRUE(near(Pixels::at(image, 20, 30), overDark));
    EXPECT_TRUE(near(Pixels::at(image, 19, 30), Qt::black));
    EXPECT_TRUE(near(Pixels::at(image, 179, 30), overLight));
    EXPECT_TRUE(near(Pixels::at(image, 180, 30), white));
}

TEST(RenderTest, StrokeCurvesThroughMidpoints)
{
    const struct {
        std::string name;
        std::vector<Point> points;
        std::vector<Probe> probes;
    } cases[] = {
        {"two points: a straight segment",
         {{20, 50}, {100, 50}},
         {{{60, 50}, true}, {{100.5, 50}, true}, {{102.5, 50}, false}, {{60, 53}, false}}},
        {"three points: ends half way between the second and the third",
         {{20, 50}, {60, 10}, {100, 50}},
         {{{20, 50}, true}, {{80, 30}, true}, {{86, 36}, false}, {{100, 50}, false}, {{60, 10}, false}}},
        {"four points: ends at the last",
         {{20, 50}, {60, 10}, {100, 50}, {140, 10}},
         {{{80, 30}, true}, {{110, 20}, true}, {{140, 10}, true}, {{100, 50}, false}}},
    };
    for (const auto& c : cases) {
        const Painted painted = paint(StrokeShape{c.points, blue, 4, false}, {0, 0, 160, 60});
        expectProbes(painted, Paint::toQt(blue), white, c.probes, c.name);
    }
}

TEST(RenderTest, NumberMarkerRimDiscAndLabel)
{
    // Radius 14: a white rim from 14 to 16, the coloured disc inside, a white label in the middle.
    const QColor background(40, 40, 40);
    const Painted painted = paint(NumberShape{{50, 50}, 8, blue, 14}, {0, 0, 100, 100}, 4, background);
    const QColor ink = Paint::toQt(blue);
    for (const double angle : {0.0, 90.0, 180.0, 270.0, 45.0}) {
        const double c = std::cos(angle * M_PI / 180);
        const double s = std::sin(angle * M_PI / 180);
        const auto point = [&](double r) { return Point{50 + r * c, 50 + r * s}; };
        EXPECT_TRUE(near(painted.at(point(12.5)), ink)) << angle;
        EXPECT_TRUE(near(painted.at(point(13.7)), ink)) << angle;
        EXPECT_TRUE(near(painted.at(point(14.3)), white)) << angle;
        EXPECT_TRUE(near(painted.at(point(15.7)), white)) << angle;
        EXPECT_TRUE(near(painted.at(point(16.3)), background)) << angle;
    }

    // The label: white ink near the middle, centred horizontally, in a bold 17.5-point font.
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    for (int y = 0; y < painted.image.height(); ++y) {
        for (int x = 0; x < painted.image.width(); ++x) {
            const double dx = x / 4.0 - 50, dy = y / 4.0 - 50;
            if (dx * dx + dy * dy < 12 * 12 && Pixels::close(Pixels::at(painted.image, x, y), white)) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    ASSERT_GE(maxX, 0) << "no label";
    EXPECT_NEAR((minX + maxX + 1) / 8.0, 50, 0.75);
    // The digit "8" of a 17.5-point font is about 12.5 points high (cap height ~0.72 em).
    EXPECT_NEAR((maxY - minY + 1) / 4.0, 12.6, 1.5);
}

/// Bounding box in canvas points of the pixels near `ink`, or nothing.
std::optional<Rect> inkBounds(const Painted& painted, const QColor& ink, int tolerance = 2)
{
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    for (int y = 0; y < painted.image.height(); ++y) {
        for (int x = 0; x < painted.image.width(); ++x) {
            if (Pixels::close(Pixels::at(painted.image, x, y), ink, tolerance)) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0)
        return std::nullopt;
    const double z = painted.zoom;
    return Rect{painted.area.x + minX / z, painted.area.y + minY / z, (maxX - minX + 1) / z,
                (maxY - minY + 1) / z};
}

TEST(RenderTest, TextIsFilledInItsColourAndOutlinedInTranslucentBlack)
{
    const Color green = Color::rgba(0.2, 0.78, 0.35);
    const Point origin{10, 10};
    const double size = 40;
    const Painted painted = paint(TextShape{origin, "Hello", green, size}, {0, 0, 200, 80}, 3);

    const auto fill = inkBounds(painted, Paint::toQt(green));
    ASSERT_TRUE(fill) << "no pixel in the text colour";
    // Black at 55 % over white, where only the outline's outer half lies (0.6 points wide).
    const auto outline = inkBounds(painted, Pixels::over(Qt::black, 0.55, white), 3);
    ASSERT_TRUE(outline) << "no outline";
    // The outline runs around the fill.
    EXPECT_LT(outline->minX(), fill->minX());
    EXPECT_GT(outline->maxX(), fill->maxX());

    // All of it inside the line box whose top-left corner is the origin.
    const Paint::TextLayout layout = Paint::layoutText("Hello", size, QFont::DemiBold);
    const Rect lineBox{origin.x, origin.y, layout.size.width, layout.size.height};
    EXPECT_GE(outline->minX(), lineBox.minX() - 1);
    EXPECT_LE(outline->maxX(), lineBox.maxX() + 1);
    EXPECT_GE(outline->minY(), lineBox.minY());
    EXPECT_LE(outline->maxY(), lineBox.maxY());
    // "H" starts at its side bearing, not halfway along the line: the text is not centred.
    EXPECT_LT(fill->minX(), origin.x + 0.2 * size);
    // Cap height of the first line: the top of "H" lies below the ascent's top.
    EXPECT_GT(fill->minY(), origin.y);
    EXPECT_LT(fill->maxY(), origin.y + layout.ascent + 1);
}

TEST(RenderTest, TextOutlineIsCentredOnTheGlyphEdgeOverTheFill)
{
    // At size 40 the outline is 1.2 points wide: 0.6 outside the glyph (black at 55 % over the
    // background) and 0.6 inside it (over the fill, which it darkens). At 10 pixels per point
    // each half is 6 pixels wide on each of the four vertical edges of "H"'s two stems.
    const Color green = Color::rgba(0.2, 0.78, 0.35);
    const Painted painted = paint(TextShape{{0, 0}, "H", green, 40}, {0, 0, 40, 60}, 10);
    const auto fill = inkBounds(painted, Paint::toQt(green));
    ASSERT_TRUE(fill);
    const int row = int((fill->minY() + 0.25 * fill->height) * 10); // through the stems only
    int outside = 0, inside = 0;
    for (int x = 0; x < painted.image.width(); ++x) {
        const QColor c = Pixels::at(painted.image, x, row);
        outside += Pixels::close(c, Pixels::over(Qt::black, 0.55, white), 3);
        inside += Pixels::close(c, Pixels::over(Qt::black, 0.55, Paint::toQt(green)), 3);
    }
    EXPECT_NEAR(outside, 4 * 6, 6);
    EXPECT_NEAR(inside, 4 * 6, 6);
}

TEST(RenderTest, ChineseTextFindsAFont)
{
    // Each glyph drawn in colour, and two different characters draw different ink (a missing
    // font draws the same box for both).
    const auto draw = [](const std::string& text) {
        return paint(TextShape{{5, 5}, text, red, 32}, {0, 0, 80, 60}, 2);
    };
    const Painted zhong = draw("中");
    const Painted wen = draw("文");
    EXPECT_TRUE(inkBounds(zhong, Paint::toQt(red)));
    EXPECT_TRUE(inkBounds(wen, Paint::toQt(red)));
    EXPECT_NE(zhong.image, wen.image);
    const Paint::TextLayout layout = Paint::layoutText("中文", 32, QFont::DemiBold);
    EXPECT_NEAR(layout.size.width, 64, 1) << "CJK glyphs are one em wide";
}

TEST(RenderTest, PainterComesBackUnchanged)
{
    CanvasModel model({0, 0, 48, 48}, {Shot::fromImage({0, 0, 48, 48}, Pixels::positionImage(48, 48))});
    const Shape shapes[] = {
        RectShape{{5, 5, 20, 20}, red, 4},    EllipseShape{{5, 5, 20, 20}, red, 4},
        ArrowShape{{5, 5}, {40, 40}, red, 4}, StrokeShape{{{5, 5}, {20, 30}, {40, 10}}, red, 4, true},
        StrokeShape{{{5, 5}}, red, 4, false}, TextShape{{5, 5}, "Aa中", red, 16},
        NumberShape{{20, 20}, 3, red, 14},    MosaicShape{{6, 6, 30, 30}},
    };
    QImage image = Pixels::solid(100, 100, white);
    QPainter painter(&image);
    painter.translate(3, 4);
    painter.scale(1.5, 1.5);
    painter.setPen(QPen(Qt::green, 3));
    painter.setBrush(Qt::yellow);
    painter.setOpacity(0.75);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const Shape& shape : shapes) {
        Render::shape(shape, painter, model);
        EXPECT_EQ(painter.transform(), QTransform(1.5, 0, 0, 1.5, 3, 4)) << shape.index();
        EXPECT_EQ(painter.pen(), QPen(Qt::green, 3)) << shape.index();
        EXPECT_EQ(painter.brush(), QBrush(Qt::yellow)) << shape.index();
        EXPECT_EQ(painter.opacity(), 0.75) << shape.index();
        EXPECT_EQ(painter.renderHints(), QPainter::TextAntialiasing) << shape.index();
        EXPECT_FALSE(painter.hasClipping()) << shape.index();
    }
}

// ---- Mosaic ----

/// A canvas that does not start at (0, 0): 48 × 36 points at (-24, -12), 4 × 3 blocks. One 1×
/// shot covers its left half; the right half has no frozen image.
CanvasModel offsetCanvas()
{
    return CanvasModel({-24, -12, 48, 36},
                       {Shot::fromImage({-24, -12, 24, 36}, Pixels::positionImage(24, 36))});
}

TEST(RenderTest, MosaicShowsBlocksAlignedToTheCanvasOrigin)
{
    CanvasModel model = offsetCanvas();
    const Rect area = model.canvas;
    // The mosaic starts mid-block (6 points into the first block) and reaches into the black half.
    const Painted painted = paint(std::vector<Shape>{MosaicShape{{-18, -6, 30, 24}}}, model, area, 2);

    // Each block is the shot's pixel under the block's centre, over the whole block.
    const QColor first = Pixels::positionColor(6, 6);
    const QColor second = Pixels::positionColor(18, 6);
    const QColor below = Pixels::positionColor(6, 18);
    EXPECT_TRUE(near(painted.at({-17.75, -5.75}), first, 0));
    EXPECT_TRUE(near(painted.at({-12.25, -0.25}), first, 0));
    EXPECT_TRUE(near(painted.at({-11.75, -5.75}), second, 0));
    EXPECT_TRUE(near(painted.at({-0.25, -0.25}), second, 0));
    EXPECT_TRUE(near(painted.at({-17.75, 0.25}), below, 0));
    EXPECT_TRUE(near(painted.at({0.25, 0.25}), Qt::black, 0)) << "no shot there";
    EXPECT_TRUE(near(painted.at({11.75, 17.75}), Qt::black, 0));
    // Outside the mosaic nothing changes.
    for (const Point p : {Point{-18.25, 0}, Point{0, -6.25}, Point{12.25, 0}, Point{0, 18.25}})
        EXPECT_TRUE(near(painted.at(p), white, 0)) << p.x << ", " << p.y;
}

TEST(RenderTest, MosaicWithoutPixelatedImageIsAGreyFill)
{
    const std::vector<std::pair<std::string, Rect>> canvases = {
        {"grid wider than 7999 blocks", {0, 0, 12 * 8000, 100}},
        {"grid higher than 7999 blocks", {0, 0, 100, 12 * 7999.5}},
        {"infinite canvas", {0, 0, std::numeric_limits<double>::infinity(), 100}},
        {"NaN canvas", {0, 0, 100, std::nan("")}},
    };
    for (const auto& [name, canvas] : canvases) {
        CanvasModel model(canvas, {Shot::fromImage({0, 0, 100, 100}, Pixels::solid(100, 100, Qt::blue))});
        const Painted painted =
            paint(std::vector<Shape>{MosaicShape{{10, 10, 20, 20}}}, model, {0, 0, 40, 40});
        EXPECT_TRUE(near(painted.at({15, 15}), Pixels::over(QColor::fromRgbF(0.35, 0.35, 0.35), 0.9, white)))
            << name;
        EXPECT_TRUE(near(painted.at({9.5, 15}), white, 0)) << name;
        EXPECT_TRUE(near(painted.at({30.5, 15}), white, 0)) << name;
        EXPECT_TRUE(model.pixelatedTried) << name;
        EXPECT_FALSE(model.pixelatedCache) << name;
    }
}

TEST(RenderTest, PixelatedImageIsBuiltOnlyOnce)
{
    CanvasModel model = offsetCanvas();
    const Rect area = model.canvas;
    const MosaicShape mosaic{{-24, -12, 12, 12}};
    paint(std::vector<Shape>{mosaic}, model, area);
    ASSERT_TRUE(model.pixelatedTried);
    ASSERT_TRUE(model.pixelatedCache);
    EXPECT_EQ(model.pixelatedCache->size(), QSize(4, 3));

    // The cache is what later mosaics draw: a changed cache shows, the shots are not read again.
    model.pixelatedCache = Pixels::solid(4, 3, Qt::magenta);
    model.shots.clear();
    const Painted again = paint(std::vector<Shape>{mosaic}, model, area);
    EXPECT_TRUE(near(again.at({-18, -6}), Qt::magenta, 0));

    // A failed build is not retried either.
    CanvasModel failed({0, 0, 12 * 9000, 12}, {});
    paint(std::vector<Shape>{MosaicShape{{0, 0, 12, 12}}}, failed, {0, 0, 12, 12});
    ASSERT_TRUE(failed.pixelatedTried);
    failed.canvas = {0, 0, 12, 12};
    const Painted grey = paint(std::vector<Shape>{MosaicShape{{0, 0, 12, 12}}}, failed, {0, 0, 12, 12});
    EXPECT_FALSE(failed.pixelatedCache);
    EXPECT_TRUE(near(grey.at({6, 6}), Pixels::over(QColor::fromRgbF(0.35, 0.35, 0.35), 0.9, white)));
}

} // namespace
