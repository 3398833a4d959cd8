// The annotation tools on a real Wayland session (headless sway, a 1× and a 2× output): a region
// selected on the 2× output, a tool chosen by its key or its toolbar button, one gesture, Return.
// The export holds the shape in device pixels (a stroke at logical x lands at 2x in the file) and
// the frozen pixels untouched around it.
#include "WaylandCaptureFixture.h"
#include "annotate/Paint.h"
#include "annotate/Types.h"
#include "overlay/Toolbar.h"
#include "support/Pixels.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace {

QColor paletteColour(int index)
{
    return Paint::toQt(ToolState::palette()[size_t(index)]);
}

/// A choice made before the gesture: a key by its xkb name, or a toolbar button.
using Choice = std::variant<std::string, ToolbarButtonKind>;

/// What the user does with the chosen tool, in layout points.
struct Gesture {
    enum class Kind { drag, click, type };
    Kind kind;
    QPoint from;
    QPoint to;
    /// Typed into the field that the click opens, then committed with Return.
    std::string text;
};

Gesture drag(QPoint from, QPoint to)
{
    return {Gesture::Kind::drag, from, to, {}};
}
Gesture click(QPoint at)
{
    return {Gesture::Kind::click, at, at, {}};
}
Gesture type(QPoint at, std::string text)
{
    return {Gesture::Kind::type, at, at, std::move(text)};
}

/// What the export shows at a layout point (its device pixel in the file), or in a layout area.
struct Probe {
    enum class Kind {
        untouched, // the frozen pixel, unchanged
        shape,     // the shape's colour
        highlight, // the shape's colour at 38 % over the frozen pixel
        block,     // the whole mosaic block around the point is one frozen pixel of that block
        glyphs,    // the area holds text pixels of the colour
        noGlyphs,  // the area holds none
    };
    Kind kind;
    QPointF at;
    QColor colour = {};
    QSizeF area = {};
};

Probe untouched(QPointF at)
{
    return {Probe::Kind::untouched, at};
}
Probe shape(QPointF at, QColor colour)
{
    return {Probe::Kind::shape, at, colour};
}
Probe highlight(QPointF at, QColor colour)
{
    return {Probe::Kind::highlight, at, colour};
}
Probe block(QPointF at)
{
    return {Probe::Kind::block, at};
}
Probe glyphs(QRectF area, QColor colour)
{
    return {Probe::Kind::glyphs, area.topLeft(), colour, area.size()};
}
Probe noGlyphs(QRectF area, QColor colour)
{
    return {Probe::Kind::noGlyphs, area.topLeft(), colour, area.size()};
}

struct ToolCase {
    const char* name;
    /// Dragged from its top-left to its bottom-right corner, in layout points.
    QRect selection;
    std::vector<Choice> choices;
    Gesture gesture;
    std::vector<Probe> probes;
};

void PrintTo(const ToolCase& c, std::ostream* os)
{
    *os << c.name;
}

/// The region most cases select: 600 × 300 points on the 2× output, exported as 1200 × 600.
const QRect onDense(QPoint(1320, 40), QPoint(1919, 339));

const QColor red = paletteColour(0);
const QColor yellow = paletteColour(2);
const QColor green = paletteColour(3);
const QColor blue = paletteColour(4);
const QColor white = paletteColour(6);

const std::vector<ToolCase> toolCases = {
    // A width-4 outline inside (1400, 100)-(1600, 250): device columns 160 to 167 of the file on
    // its left edge, 552 to 559 on its right.
    {"Rectangle",
     onDense,
     {"r"},
     drag({1400, 100}, {1600, 250}),
     {shape({1400, 175}, red), shape({1403.5, 175}, red), untouched({1399.5, 175}), untouched({1404, 175}),
      shape({1599.5, 175}, red), untouched({1600, 175}), shape({1500, 100}, red), untouched({1500, 175})}},
    // Tool, colour and width from the toolbar: a green ellipse 2 wide, whose leftmost stroke on
    // its middle row covers (1400 to 1402).
    {"EllipseFromTheToolbar",
     onDense,
     {ToolbarButtons::Tool{ToolKind::ellipse}, ToolbarButtons::Color{3}, ToolbarButtons::Width{0}},
     drag({1400, 100}, {1600, 250}),
     {shape({1400.5, 175}, green), shape({1401.5, 175}, green), untouched({1399.5, 175}),
      untouched({1403, 175}), shape({1500, 100.5}, green), untouched({1404, 104}), untouched({1500, 175})}},
    // A blue arrow along (0.8, 0.6): its shaft 4 wide, its head 18 long and 7.56 wide on each
    // side at its base.
    {"Arrow",
     onDense,
     {"a", "5"},
     drag({1400, 100}, {1600, 250}),
     {shape({1500, 175}, blue), untouched({1497, 179}), shape({1586.4, 244.8}, blue),
      shape({1595.2, 246.4}, blue), untouched({1603, 252.5})}},
    // A pen stroke 4 wide with round ends along y = 200: device rows 316 to 323.
    {"Pen",
     onDense,
     {"b"},
     drag({1400, 200}, {1600, 200}),
     {shape({1500, 200}, red), shape({1500, 198}, red), shape({1500, 201.5}, red), untouched({1500, 197.5}),
      untouched({1500, 202}), shape({1398.5, 200}, red), untouched({1397.5, 200})}},
    // The highlighter: 16 wide, yellow at 38 % over the frozen pixels, a flat end where it starts.
    {"Highlighter",
     onDense,
     {"h", "3"},
     drag({1400, 200}, {1600, 200}),
     {highlight({1500, 200}, yellow), highlight({1500, 192}, yellow), highlight({1500, 207.5}, yellow),
      untouched({1500, 191.5}), untouched({1500, 208}), highlight({1400, 200}, yellow),
      untouched({1399.5, 200})}},
    // White text (no frozen pixel here is white) whose line box starts at the click.
    {"Text",
     onDense,
     {"t", "7"},
     type({1400, 100}, "Hello"),
     {glyphs({1400, 100, 12, 26}, white), glyphs({1440, 100, 20, 26}, white),
      noGlyphs({1370, 90, 29, 40}, white), noGlyphs({1400, 70, 100, 29}, white), untouched({1390, 110})}},
    // A blue marker of radius 14 in a white rim 2 wide, showing a white 1.
    {"NumberedMarker",
     onDense,
     {"n", "5"},
     click({1500, 175}),
     {shape({1510, 175}, blue), shape({1500, 186}, blue), shape({1490, 175}, blue),
      shape({1514.5, 175}, white), shape({1500, 160}, white), untouched({1517, 175}), untouched({1500, 192}),
      glyphs({1495, 168, 10, 14}, white)}},
    // Mosaic in blocks of the canvas, each one frozen pixel of its own block.
    {"Mosaic",
     onDense,
     {"m"},
     drag({1400, 100}, {1640, 244}),
     {block({1410, 114}), block({1422, 114}), block({1500, 200}), block({1625, 230}),
      untouched({1399.5, 150}), untouched({1640, 150}), untouched({1500, 244})}},
    // A pen stroke from the 1× output onto the 2× one, in a selection whose middle is on the 2×
    // output: the whole export is at 2×, the 1× half enlarged.
    {"PenAcrossTheOutputs",
     QRect(QPoint(1180, 100), QPoint(1479, 299)),
     {"b"},
     drag({1200, 200}, {1460, 200}),
     {shape({1250, 200}, red), shape({1279.5, 200}, red), shape({1280, 200}, red), shape({1400, 200}, red),
      untouched({1250, 196}), untouched({1400, 197.5}), untouched({1250, 205}), untouched({1400, 202})}},
};

class WaylandAnnotationTest : public WaylandCaptureFixture, public testing::WithParamInterface<ToolCase> {
protected:
    /// Presses a key or a toolbar button (the toolbar of the selection, laid out as the overlay
    /// lays it out on the output under the selection's middle).
    void choose(const Choice& choice, const QRect& selection)
    {
        if (const auto* key = std::get_if<std::string>(&choice)) {
            ASSERT_TRUE(session->key(*key));
            return;
        }
        const Rect anchor{double(selection.x()), double(selection.y()), double(selection.width()),
                          double(selection.height())};
        const QRect output = secondOutput.contains(selection.center()) ? secondOutput : firstOutput;
        const Rect area{double(output.x()), double(output.y()), double(output.width()),
                        double(output.height())};
        for (const ToolbarButton& button : Toolbar::layout(anchor, area, std::nullopt).buttons)
            if (button.kind == std::get<ToolbarButtonKind>(choice)) {
                ASSERT_TRUE(session->pointerMove(int(button.rect.midX()), int(button.rect.midY())));
                ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
                ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
                return;
            }
        FAIL() << "no such toolbar button";
    }

    /// Whether the text field covers the point (its dark, nearly opaque background).
    bool fieldShownAt(QPoint point)
    {
        // The output holding the keyboard redraws itself; a focus moved to draw the other one
        // would take the keyboard from the field, which then commits.
        const QImage shot = session->screenshot(WaylandSession::outputName(1));
        const QColor c = shot.pixelColor((point - secondOutput.topLeft()) * 2);
        return c.red() < 60 && c.green() < 60 && c.blue() < 60;
    }

    void perform(const Gesture& gesture)
    {
        switch (gesture.kind) {
        case Gesture::Kind::drag:
            ASSERT_TRUE(session->pointerDrag(gesture.from, gesture.to));
            return;
        case Gesture::Kind::click:
            ASSERT_TRUE(session->pointerMove(gesture.from.x(), gesture.from.y()));
            ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
            ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
            return;
        case Gesture::Kind::type: {
            ASSERT_TRUE(session->pointerMove(gesture.from.x(), gesture.from.y()));
            ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
            ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
            // The field is 240 points wide from the click: its right end holds no text here.
            const QPoint inField = gesture.from + QPoint(220, 17);
            ASSERT_TRUE(WaylandSession::waitFor([&] { return fieldShownAt(inField); }, 5000))
                << "no text field";
            ASSERT_TRUE(session->type(gesture.text));
            ASSERT_TRUE(session->key("Return")); // commits the text
            ASSERT_TRUE(WaylandSession::waitFor([&] { return !fieldShownAt(inField); }, 5000))
                << "Return did not close the field";
            return;
        }
        }
    }
};

/// The mosaic's blocks: the canvas (both outputs, 2080 × 800 points) in as many whole blocks of
/// about 12 points as fit, 173 × 67.
const QSizeF mosaicBlock(2080.0 / 173, 800.0 / 67);

/// The file's pixel under a layout point of a selection exported at 2×.
QPoint filePixel(QPointF at, const QRect& selection)
{
    const QPointF device = (at - QPointF(selection.topLeft())) * 2;
    return QPoint(int(std::floor(device.x())), int(std::floor(device.y())));
}

/// Pixels of the area (layout points) in the colour, give or take the text's antialiasing.
int colourPixels(const QImage& image, const QRect& selection, const QRectF& area, const QColor& colour)
{
    const QPoint from = filePixel(area.topLeft(), selection), to = filePixel(area.bottomRight(), selection);
    int count = 0;
    for (int y = std::max(0, from.y()); y < std::min(image.height(), to.y()); ++y)
        for (int x = std::max(0, from.x()); x < std::min(image.width(), to.x()); ++x)
            count += Pixels::close(image.pixelColor(x, y), colour, 24);
    return count;
}

TEST_P(WaylandAnnotationTest, TheToolsShapeIsExportedInDevicePixels)
{
    const ToolCase& c = GetParam();
    auto capture = startCapture();
    ASSERT_TRUE(session->pointerDrag(c.selection.topLeft(), c.selection.bottomRight() + QPoint(1, 1), 16));
    for (const Choice& choice : c.choices)
        ASSERT_NO_FATAL_FAILURE(choose(choice, c.selection));
    ASSERT_NO_FATAL_FAILURE(perform(c.gesture));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const QImage exported = QImage(QString::fromStdString(outPath())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(exported.size(), c.selection.size() * 2);
    for (const Probe& probe : c.probes) {
        const QPoint f = filePixel(probe.at, c.selection);
        const QColor seen = exported.pixelColor(f);
        const QColor frozen = frozenAt(probe.at);
        // The 1× half of a selection across the outputs is enlarged: neighbours may blend.
        const int enlarged = secondOutput.contains(probe.at.toPoint()) ? 0 : 2;
        const std::string where = "at " + std::to_string(probe.at.x()) + "," + std::to_string(probe.at.y()) +
                                  ", file pixel " + std::to_string(f.x()) + "," + std::to_string(f.y());
        switch (probe.kind) {
        case Probe::Kind::untouched:
            EXPECT_TRUE(Pixels::near(seen, frozen, enlarged)) << where;
            break;
        case Probe::Kind::shape:
            EXPECT_TRUE(Pixels::near(seen, probe.colour, 6)) << where;
            break;
        case Probe::Kind::highlight:
            EXPECT_TRUE(Pixels::near(seen, Pixels::over(probe.colour, 0.38, frozen), 3)) << where;
            break;
        case Probe::Kind::block: {
            // The block around the point, in layout points, and the file's pixels wholly inside.
            const double i = std::floor(probe.at.x() / mosaicBlock.width());
            const double j = std::floor(probe.at.y() / mosaicBlock.height());
            const QRectF area(i * mosaicBlock.width(), j * mosaicBlock.height(), mosaicBlock.width(),
                              mosaicBlock.height());
            const QPointF first = (area.topLeft() - QPointF(c.selection.topLeft())) * 2;
            const QPointF last = (area.bottomRight() - QPointF(c.selection.topLeft())) * 2;
            int differing = 0, pixels = 0;
            for (int y = int(std::ceil(first.y())); y < int(std::floor(last.y())); ++y)
                for (int x = int(std::ceil(first.x())); x < int(std::floor(last.x())); ++x) {
                    differing += exported.pixelColor(x, y) != seen;
                    ++pixels;
                }
            EXPECT_GE(pixels, 22 * 22) << where;
            EXPECT_EQ(differing, 0) << where << ": the block is not one colour";
            // Its colour names the 2× output's device pixel it was taken from: one of the block.
            const QPoint source(seen.red() + 256 * (seen.blue() >> 4),
                                seen.green() + 256 * (seen.blue() & 0x0f));
            const QRectF frozenBlock((area.topLeft() - QPointF(secondOutput.topLeft())) * 2, area.size() * 2);
            EXPECT_TRUE(frozenBlock.adjusted(-1, -1, 1, 1).contains(QPointF(source) + QPointF(0.5, 0.5)))
                << where << ": the block shows frozen pixel " << source.x() << "," << source.y()
                << ", outside its own " << frozenBlock.x() << "," << frozenBlock.y();
            break;
        }
        case Probe::Kind::glyphs:
            EXPECT_GT(colourPixels(exported, c.selection, {probe.at, probe.area}, probe.colour), 15) << where;
            break;
        case Probe::Kind::noGlyphs:
            EXPECT_EQ(colourPixels(exported, c.selection, {probe.at, probe.area}, probe.colour), 0) << where;
            break;
        }
    }
    if (HasFailure())
        exported.save(QStringLiteral("/tmp/mirrowen-wayland-%1.png").arg(QLatin1String(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Tools, WaylandAnnotationTest, testing::ValuesIn(toolCases),
                         [](const testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
