#include "overlay/Toolbar.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace {

namespace B = ToolbarButtons;

/// Device pixels per point: fine enough to probe inside 1-point details.
constexpr double dpr = 4;

/// Buttons of each size, all centred on (20, 20) in a 40 × 40-point canvas.
constexpr Point centre{20, 20};
constexpr Rect commandRect{6, 6, 28, 28};
constexpr Rect colorRect{11, 6, 18, 28};
constexpr Rect widthRect{8, 6, 24, 28};

/// A 40 × 40-point canvas on opaque black with one button drawn on it.
class Drawn {
public:
    explicit Drawn(const ToolbarButton& button, const ToolState& state = {}, const Doc& doc = {})
        : image(int(40 * dpr), int(40 * dpr), QImage::Format_ARGB32_Premultiplied)
    {
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::black);
        QPainter painter(&image);
        Toolbar::drawButton(button, painter, state, doc);
    }

    /// The device pixel holding the canvas point `centre + offset`.
    QColor at(Point offset) const
    {
        return image.pixelColor(int(std::floor((centre.x + offset.x) * dpr)),
                                int(std::floor((centre.y + offset.y) * dpr)));
    }

    /// Rows (in points, relative to the centre) of the column at x = centre.x + dx whose pixels
    /// pass `test`, as the extent [first, last + 1 device pixel).
    std::optional<std::pair<double, double>> columnExtent(double dx, bool (*test)(QColor)) const
    {
        const int x = int(std::floor((centre.x + dx) * dpr));
        std::optional<std::pair<double, double>> extent;
        for (int y = 0; y < image.height(); ++y) {
            if (!test(image.pixelColor(x, y)))
                continue;
            const double top = y / dpr - centre.y;
            const double bottom = (y + 1) / dpr - centre.y;
            extent = extent ? std::pair{extent->first, bottom} : std::pair{top, bottom};
        }
        return extent;
    }

    QImage image;
};

/// The colour `c` composited over black, as the probes see it.
QColor overBlack(const Color& c)
{
    return QColor::fromRgbF(float(c.r * c.a), float(c.g * c.a), float(c.b * c.a));
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << actual.name().toStdString() << ", expected " << expected.name().toStdString();
}

const QColor black(Qt::black);

bool isInk(QColor c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

Doc docWithOneShape()
{
    Doc doc;
    doc.add(RectShape{{0, 0, 10, 10}, Color::white(1), 2});
    return doc;
}

// ---- Tools ------------------------------------------------------------------------------------

TEST(ToolbarDrawingTest, EachToolIconShowsItsStrokesAndFills)
{
    struct Probe {
        Point offset;
        Color expected; // composited over black; black for "nothing drawn here"
    };
    const Color none = Color::white(0);
    const Color ink = Toolbar::ink;
    const Color yellow = Color::rgba(1.0, 0.85, 0.2, 0.95);
    struct Case {
        ToolKind tool;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {ToolKind::pointer,
         {{{-4, -4}, ink}, {{-3, 0}, ink}, {{2, 6}, ink}, {{3, -5}, none}, {{-3, 7}, none}}},
        {ToolKind::rect,
         {{{-7, 0}, ink}, {{0, -5}, ink}, {{6.8, 4.8}, ink}, {{0, 0}, none}, {{0, -8}, none}}},
        {ToolKind::ellipse, {{{-7, 0}, ink}, {{0, 6}, ink}, {{0, 0}, none}, {{-6.5, -5.5}, none}}},
        {ToolKind::arrow,
         {{{-3, 3}, ink}, {{4.6, -4.6}, ink}, {{6, -6}, ink}, {{-4, -4}, none}, {{4, 4}, none}}},
        {ToolKind::pen,
         {{{3, -3}, ink}, {{-4.3, 4.3}, ink}, {{-6, 6}, ink}, {{4, 4}, none}, {{-4, -4}, none}}},
        {ToolKind::highlighter,
         {{{0, 0}, yellow}, {{-5.5, 5.5}, yellow}, {{-6, 8}, Color::white(0.25)}, {{4, 4}, none}}},
        {ToolKind::number, {{{-5.5, 0}, ink}, {{5.5, 0}, ink}, {{0, -6}, ink}, {{0, -8}, none}}},
        {ToolKind::mosaic,
         {{{-4, -4}, ink},
          {{0, -4}, Toolbar::inkDim},
          {{4, -4}, ink},
          {{-4, 0}, Toolbar::inkDim},
          {{0, 0}, ink},
          {{4, 4}, ink},
          {{0, 4}, Toolbar::inkDim},
          {{0, 7}, none}}},
    };
    for (const Case& c : cases) {
        const Drawn drawn({B::Tool{c.tool}, commandRect}, ToolState{.tool = ToolKind::text});
        for (const Probe& probe : c.probes)
            EXPECT_TRUE(near(drawn.at(probe.offset), overBlack(probe.expected), 4))
                << toolName(c.tool) << " at (" << probe.offset.x << ", " << probe.offset.y << ")";
    }
}

TEST(ToolbarDrawingTest, TextAndNumberIconsCentreTheirCharacters)
{
    // The "T" in ink, horizontally centred on the button.
    const Drawn text({B::Tool{ToolKind::text}, commandRect});
    double left = 99;
    double right = -99;
    double top = 99;
    double bottom = -99;
    for (double dx = -12; dx <= 12; dx += 1 / dpr) {
        if (const auto extent = text.columnExtent(dx, isInk)) {
            left = std::min(left, dx);
            right = std::max(right, dx);
            top = std::min(top, extent->first);
            bottom = std::max(bottom, extent->second);
        }
    }
    EXPECT_NEAR((left + right) / 2, 0, 1);
    EXPECT_NEAR((top + bottom) / 2, 0, 2);
    EXPECT_GT(bottom - top, 9); // a 16-point capital
    EXPECT_LT(bottom - top, 14);

    // The "1" in dark grey inside the ink disc.
    const Drawn number({B::Tool{ToolKind::number}, commandRect});
    const auto isDark = [](QColor c) { return c.red() < 60 && c.green() < 60; };
    left = 99;
    right = -99;
    for (double dx = -4.5; dx <= 4.5; dx += 1 / dpr) {
        for (double dy = -4; dy <= 4; dy += 1 / dpr) {
            if (isDark(number.at({dx, dy}))) {
                left = std::min(left, dx);
                right = std::max(right, dx);
            }
        }
    }
    ASSERT_LT(left, right) << "no digit in the disc";
    EXPECT_NEAR((left + right) / 2, 0, 1.5);
}

TEST(ToolbarDrawingTest, OnlyTheCurrentToolIsSelectedAndItsIconKeepsTheInk)
{
    for (ToolKind tool : Toolbar::toolOrder) {
        for (ToolKind current : {ToolKind::pointer, ToolKind::mosaic}) {
            const Drawn drawn({B::Tool{tool}, commandRect}, ToolState{.tool = current});
            const bool selected = tool == current;
            // Inside the button, clear of every icon, and on the inset rounded background.
            EXPECT_TRUE(near(drawn.at({-11, 0}), selected ? overBlack(Toolbar::on) : black))
                << toolName(tool) << " with " << toolName(current) << " current";
            EXPECT_TRUE(near(drawn.at({-13.8, 0}), black)) << "the background is inset by 1";
            EXPECT_TRUE(near(drawn.at({-12.9, -12.9}), black)) << "the background has rounded corners";
        }
    }
    const Drawn selectedPointer({B::Tool{ToolKind::pointer}, commandRect},
                                ToolState{.tool = ToolKind::pointer});
    EXPECT_TRUE(near(selectedPointer.at({-3, 0}), overBlack(Toolbar::ink)));
}

// ---- Colours and widths -----------------------------------------------------------------------

TEST(ToolbarDrawingTest, ColorSwatchesShowTheirPaletteColourAndTheSelectedOneARing)
{
    const auto& palette = ToolState::palette();
    const int count = int(palette.size());
    for (int k = -2; k < count + 2; ++k) {
        const Color expected = palette[std::size_t(std::clamp(k, 0, count - 1))];
        for (int selectedIndex : {0, 3}) {
            const Drawn drawn({B::Color{k}, colorRect}, ToolState{.colorIndex = selectedIndex});
            const bool selected = k == selectedIndex;
            EXPECT_TRUE(near(drawn.at({0, 0}), overBlack(expected))) << "colour " << k;
            EXPECT_TRUE(near(drawn.at({-7.5, 0}), overBlack(expected))) << "diameter 16, colour " << k;
            EXPECT_TRUE(near(drawn.at({0, -8.6}), selected ? overBlack(Toolbar::on) : black))
                << "colour " << k;
            // The ring of diameter 22, 2 wide, over the blue background and beyond the button's sides.
            EXPECT_TRUE(near(drawn.at({0, -11}), selected ? QColor(Qt::white) : black)) << "colour " << k;
            EXPECT_TRUE(near(drawn.at({10.9, 0}), selected ? QColor(Qt::white) : black)) << "colour " << k;
            EXPECT_TRUE(near(drawn.at({0, 12.6}), selected ? overBlack(Toolbar::on) : black))
                << "colour " << k;
        }
    }
}

TEST(ToolbarDrawingTest, WidthBarsAreAsThickAsTheWidthTheySelect)
{
    const auto& widths = ToolState::widths();
    struct Case {
        int index;
        double thickness;
    };
    const Case cases[] = {{-1, widths[0]}, {0, widths[0]}, {1, widths[1]}, {2, widths[2]}, {5, widths[2]}};
    for (const Case& c : cases) {
        const Drawn drawn({B::Width{c.index}, widthRect}, ToolState{.widthIndex = 9});
        const auto extent = drawn.columnExtent(0, isInk);
        ASSERT_TRUE(extent) << "width " << c.index;
        EXPECT_NEAR(extent->second - extent->first, c.thickness, 0.5) << "width " << c.index;
        EXPECT_NEAR(extent->first + extent->second, 0, 0.5) << "centred, width " << c.index;
        // 16 long with round caps: ink 8 + half the width from the centre.
        EXPECT_TRUE(isInk(drawn.at({-7.9, 0})));
        EXPECT_TRUE(isInk(drawn.at({7.9 + c.thickness / 2 - 0.5, 0})));
        EXPECT_FALSE(isInk(drawn.at({8.3 + c.thickness / 2, 0})));
    }

    // The selected width shows the blue background and no ring.
    const Drawn selected({B::Width{1}, widthRect}, ToolState{.widthIndex = 1});
    EXPECT_TRUE(near(selected.at({0, -11}), overBlack(Toolbar::on)));
    EXPECT_TRUE(near(selected.at({-9, -6}), overBlack(Toolbar::on)));
}

// ---- Commands ---------------------------------------------------------------------------------

TEST(ToolbarDrawingTest, UndoAndRedoAreDimmedWithNothingToUndoOrRedo)
{
    // A point on each arrow's arc (the bottom of the circle, radius 5.5 around (0, 1)).
    const Point onArc{0, 6.5};
    const QColor full = overBlack(Toolbar::ink);
    const QColor dim = overBlack(Toolbar::inkDim);

    const Doc empty;
    Doc undone = docWithOneShape();
    undone.undo();
    struct Case {
        const char* name;
        Doc doc;
        bool undoEnabled;
        bool redoEnabled;
    };
    const Case cases[] = {
        {"empty", empty, false, false},
        {"one shape", docWithOneShape(), true, false},
        {"one shape undone", undone, false, true},
    };
    for (const Case& c : cases) {
        const Drawn undo({B::Undo{}, commandRect}, {}, c.doc);
        const Drawn redo({B::Redo{}, commandRect}, {}, c.doc);
        EXPECT_TRUE(near(undo.at(onArc), c.undoEnabled ? full : dim)) << c.name;
        EXPECT_TRUE(near(redo.at(onArc), c.redoEnabled ? full : dim)) << c.name;
        EXPECT_TRUE(near(undo.at({-11, 0}), black)) << "no background, " << c.name;
        EXPECT_TRUE(near(redo.at({-11, 0}), black)) << "no background, " << c.name;
    }
}

TEST(ToolbarDrawingTest, UndoArrowRunsClockwiseFromItsHeadAtTheLowerRight)
{
    // The head, as given: A = (c.x + 5.5 cos 0.6 + 2.5, c.y + 3.1055336036726944), then
    // A + (-5.5, 1.5) and A + (-1, 5.5).
    const Point a{4.53934588200323 + 2.5, 3.1055336036726944};
    const Point b = a.offsetBy(-5.5, 1.5);
    const Point d = a.offsetBy(-1, 5.5);
    const Point headCentroid{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3};
    const Point headInside{5, 6.5}; // inside the triangle and off the arc
    const auto angle = [](double radians) {
        return Point{5.5 * std::cos(radians), 1 + 5.5 * std::sin(radians)};
    };

    struct Probe {
        const char* what;
        Point offset;
        bool ink;
    };
    const Probe probes[] = {
        {"head centroid", headCentroid, true},
        {"head, off the arc", headInside, true},
        {"head tip A", a.offsetBy(-0.8, 0.8), true},
        {"arc, bottom (90°)", angle(std::numbers::pi / 2), true},
        {"arc, left (180°)", angle(std::numbers::pi), true},
        {"arc, top (270°)", angle(3 * std::numbers::pi / 2), true},
        {"arc, near its end (275°)", angle(4.8), true},
        {"gap, upper right (-25°)", angle(-0.44), false},
        {"gap, right (0°)", angle(0), false},
        {"past the end (300°)", angle(5.24), false},
        {"centre", {0, 1}, false},
        {"mirror of the head", {-headInside.x, headInside.y}, false},
    };
    const Drawn undo({B::Undo{}, commandRect}, {}, docWithOneShape());
    Doc redoable = docWithOneShape();
    redoable.undo();
    const Drawn redo({B::Redo{}, commandRect}, {}, redoable);
    for (const Probe& p : probes) {
        EXPECT_EQ(isInk(undo.at(p.offset)), p.ink) << "undo: " << p.what;
        // Redo is the left-right mirror image.
        EXPECT_EQ(isInk(redo.at({-p.offset.x, p.offset.y})), p.ink) << "redo: " << p.what;
    }
}

TEST(ToolbarDrawingTest, CommandGlyphsSitAroundTheButtonCentre)
{
    struct Probe {
        Point offset;
        bool ink;
    };
    struct Case {
        const char* name;
        ToolbarButtonKind kind;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"copy",
         B::Copy{},
         {{{-6, 0}, true},
          {{-2, 6}, true},
          {{7, 3}, true},
          {{-6, 8}, false},
          {{0.5, 3}, false},
          {{-4, -4}, false}}},
        {"save",
         B::Save{},
         {{{0, -5}, true}, {{-3, 0}, true}, {{3, 0}, true}, {{0, 6}, true}, {{-3, 4}, false}}},
        {"pin",
         B::Pin{},
         {{{-4, -3.5}, true}, {{0, -7}, true}, {{0, 5}, true}, {{0, -3.5}, false}, {{-3, 5}, false}}},
        {"cancel", B::Cancel{}, {{{-3, -3}, true}, {{3, -3}, true}, {{0, 0}, true}, {{0, -4}, false}}},
        {"done", B::Done{}, {{{-4, 2}, true}, {{-1.5, 4.5}, true}, {{3, -1.2}, true}, {{0, -2}, false}}},
        // A T inside the four corners of a frame; the frame's sides are open.
        {"识别文字",
         B::Recognize{},
         {{{-7, -5}, true},
          {{5, 7}, true},
          {{7, 5}, true},
          {{-5, -7}, true},
          {{0, -3}, true},
          {{0, 2}, true},
          {{-7, 0}, false},
          {{0, 7}, false},
          {{-4, 2}, false}}},
    };
    for (const Case& c : cases) {
        const Drawn drawn({c.kind, commandRect});
        for (const Probe& p : c.probes)
            EXPECT_EQ(isInk(drawn.at(p.offset)), p.ink)
                << c.name << " at (" << p.offset.x << ", " << p.offset.y << ")";
    }
}

TEST(ToolbarDrawingTest, GripDotsHaveTheirOwnGrey)
{
    const Rect grip{12, -22, 16, 84}; // centred on (20, 20)
    const Drawn drawn({B::Move{}, grip});
    const QColor grey = overBlack(Color::white(0.78, 0.95));
    for (double y : {-8.0, 0.0, 8.0}) {
        EXPECT_TRUE(near(drawn.at({-3, y}), grey));
        EXPECT_TRUE(near(drawn.at({3, y}), grey));
        EXPECT_TRUE(near(drawn.at({0, y}), black)) << "two columns";
        EXPECT_TRUE(near(drawn.at({-3, y + 4}), black)) << "separate dots";
    }
}

TEST(ToolbarDrawingTest, DrawButtonLeavesThePainterAsItFoundIt)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QPen pen(Qt::red, 3);
    painter.setPen(pen);
    painter.setBrush(Qt::green);
    const QTransform transform = QTransform::fromTranslate(3, 4);
    painter.setTransform(transform);
    for (const ToolbarButton& button :
         Toolbar::layout({0, 0, 600, 400}, {0, 0, 1440, 900}, std::nullopt).buttons)
        Toolbar::drawButton(button, painter, ToolState{.colorIndex = 2}, docWithOneShape());
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), QBrush(Qt::green));
    EXPECT_EQ(painter.transform(), transform);
}

} // namespace
