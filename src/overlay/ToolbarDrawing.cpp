// Toolbar drawing: the buttons' backgrounds and vector glyphs. Paints only; never lays out the
// panel or decides what a button does.
#include "annotate/Paint.h"
#include "core/Overloaded.h"
#include "overlay/Toolbar.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>

namespace {

namespace B = ToolbarButtons;

template <typename Table> const auto& clampedEntry(const Table& table, int index)
{
    const int last = static_cast<int>(table.size()) - 1;
    return table[static_cast<std::size_t>(std::clamp(index, 0, last))];
}

/// An open polyline through c + each offset.
QPainterPath polyline(Point c, std::initializer_list<Point> offsets)
{
    QPainterPath path;
    bool first = true;
    for (Point o : offsets) {
        const QPointF p(c.x + o.x, c.y + o.y);
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

/// A closed polygon through c + each offset, filled with the non-zero winding rule.
QPainterPath polygon(Point c, std::initializer_list<Point> offsets)
{
    QPainterPath path = polyline(c, offsets);
    path.closeSubpath();
    path.setFillRule(Qt::WindingFill);
    return path;
}

QPainterPath ellipse(Point c, const Rect& box)
{
    QPainterPath path;
    path.addEllipse(Paint::toQt(box.offsetBy(c.x, c.y)));
    return path;
}

QPainterPath circle(Point c, double diameter)
{
    return ellipse(c, {-diameter / 2, -diameter / 2, diameter, diameter});
}

// The painter's pen is the stroke state (colour, width, cap, join) and its brush the fill
// colour, so that helpers change one of them the way a stroke or fill colour call would.

void setLineWidth(QPainter& painter, double width)
{
    QPen pen = painter.pen();
    pen.setWidthF(width);
    painter.setPen(pen);
}

void setStrokeColor(QPainter& painter, const Color& color)
{
    QPen pen = painter.pen();
    pen.setColor(Paint::toQt(color));
    painter.setPen(pen);
}

void stroke(QPainter& painter, const QPainterPath& path)
{
    painter.strokePath(path, painter.pen());
}

void fill(QPainter& painter, const QPainterPath& path)
{
    painter.fillPath(path, painter.brush());
}

/// Text in the bold system font with the top-left corner of its line box at c + offset, where
/// the offset may depend on the text's size.
template <typename Place>
void boldText(QPainter& painter, const Paint::TextLayout& layout, const Color& color, Place place)
{
    const Point topLeft = place(layout.size);
    painter.fillPath(layout.path.translated(topLeft.x, topLeft.y), Paint::toQt(color));
}

// The icon letters never change, and the toolbar is repainted on every pointer move.
const Paint::TextLayout& letterT()
{
    static const Paint::TextLayout layout = Paint::layoutText("T", 16, QFont::Bold);
    return layout;
}

const Paint::TextLayout& digitOne()
{
    static const Paint::TextLayout layout = Paint::layoutText("1", 12, QFont::Bold);
    return layout;
}

/// Stroked arc around `centre` from angle a0 to a1 (radians, a1 > a0) in the direction of
/// increasing angle, angles measured from +x towards +y (clockwise on a y-down screen).
QPainterPath arc(Point centre, double radius, double a0, double a1)
{
    // Qt's arc angles are degrees counted counter-clockwise on screen: ours, negated.
    constexpr double degrees = 180 / std::numbers::pi;
    const QRectF box(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, -a0 * degrees);
    path.arcTo(box, -a0 * degrees, -(a1 - a0) * degrees);
    return path;
}

void drawGlyph(const ToolbarButtonKind& kind, Point c, QPainter& painter, bool selected)
{
    std::visit(Overloaded{
                   [&](const B::Tool& tool) { Toolbar::drawToolIcon(tool.tool, c, painter); },
                   [&](const B::Width& width) {
                       setLineWidth(painter, clampedEntry(ToolState::widths(), width.index));
                       stroke(painter, polyline(c, {{-8, 0}, {8, 0}}));
                   },
                   [&](const B::Color& color) {
                       const QColor swatch = Paint::toQt(clampedEntry(ToolState::palette(), color.index));
                       painter.fillPath(circle(c, 16), swatch);
                       if (selected) {
                           setStrokeColor(painter, Color::white(1));
                           setLineWidth(painter, 2);
                           stroke(painter, circle(c, 22));
                       }
                   },
                   [&](const B::LongCapture&) {
                       // A page taller than the view, with the way it scrolls.
                       QPainterPath page;
                       page.addRect(Paint::toQt(Rect{-5, -8, 10, 16}.offsetBy(c.x, c.y)));
                       setLineWidth(painter, 1.5);
                       stroke(painter, page);
                       stroke(painter, polyline(c, {{0, -4}, {0, 4}}));
                       stroke(painter, polyline(c, {{-2.5, 1.5}, {0, 4}, {2.5, 1.5}}));
                   },
                   [&](const B::Undo&) { Toolbar::drawArcArrow(c, false, painter); },
                   [&](const B::Redo&) { Toolbar::drawArcArrow(c, true, painter); },
                   [&](const B::Copy&) {
                       QPainterPath path;
                       path.addRect(Paint::toQt(Rect{-6, -6, 9, 11}.offsetBy(c.x, c.y)));
                       path.addRect(Paint::toQt(Rect{-2, -2, 9, 11}.offsetBy(c.x, c.y)));
                       stroke(painter, path);
                   },
                   [&](const B::Save&) {
                       stroke(painter, polyline(c, {{0, -7}, {0, 2}}));
                       stroke(painter, polyline(c, {{-4, -1}, {0, 3}, {4, -1}}));
                       stroke(painter, polyline(c, {{-6, 6}, {6, 6}}));
                   },
                   [&](const B::Pin&) {
                       setLineWidth(painter, 2);
                       stroke(painter, ellipse(c, {-4, -7, 8, 7}));
                       stroke(painter, polyline(c, {{0, 0}, {0, 7}}));
                   },
                   [&](const B::Cancel&) {
                       QPainterPath path = polyline(c, {{-5, -5}, {5, 5}});
                       path.addPath(polyline(c, {{5, -5}, {-5, 5}}));
                       stroke(painter, path);
                   },
                   [&](const B::Done&) {
                       setLineWidth(painter, 2.5);
                       stroke(painter, polyline(c, {{-6, 0}, {-1.5, 4.5}, {6, -5}}));
                   },
                   [&](const B::Recognize&) {
                       // A T in the corners of a frame: the text inside what was selected.
                       setLineWidth(painter, 1.6);
                       QPainterPath corners;
                       for (const double sx : {-1.0, 1.0})
                           for (const double sy : {-1.0, 1.0})
                               corners.addPath(
                                   polyline(c, {{7 * sx, 3.5 * sy}, {7 * sx, 7 * sy}, {3.5 * sx, 7 * sy}}));
                       stroke(painter, corners);
                       setLineWidth(painter, 2);
                       stroke(painter, polyline(c, {{-3.5, -3}, {3.5, -3}}));
                       stroke(painter, polyline(c, {{0, -3}, {0, 4}}));
                   },
                   [&](const B::Move&) {
                       // The grip keeps its own grey whatever the enabled state.
                       QPainterPath dots;
                       for (double y : {-8.0, 0.0, 8.0}) {
                           for (double x : {-3.0, 3.0})
                               dots.addPath(circle(c.offsetBy(x, y), 2.4));
                       }
                       painter.fillPath(dots, Paint::toQt(Color::white(0.78, 0.95)));
                   },
               },
               kind);
}

} // namespace

namespace Toolbar {

bool isSelected(const ToolbarButtonKind& kind, const ToolState& state)
{
    return std::visit(Overloaded{
                          [&](const B::Tool& tool) { return tool.tool == state.tool; },
                          [&](const B::Color& color) { return color.index == state.colorIndex; },
                          [&](const B::Width& width) { return width.index == state.widthIndex; },
                          [](const B::LongCapture&) { return false; },
                          [](const B::Undo&) { return false; },
                          [](const B::Redo&) { return false; },
                          [](const B::Copy&) { return false; },
                          [](const B::Save&) { return false; },
                          [](const B::Pin&) { return false; },
                          [](const B::Cancel&) { return false; },
                          [](const B::Done&) { return false; },
                          [](const B::Recognize&) { return false; },
                          [](const B::Move&) { return false; },
                      },
                      kind);
}

bool isDisabled(const ToolbarButtonKind& kind, const Doc& doc)
{
    return std::visit(Overloaded{
                          [](const B::Tool&) { return false; },
                          [](const B::Color&) { return false; },
                          [](const B::Width&) { return false; },
                          [](const B::LongCapture&) { return false; },
                          [&](const B::Undo&) { return doc.shapes.empty(); },
                          [&](const B::Redo&) { return doc.redoStack.empty(); },
                          [](const B::Copy&) { return false; },
                          [](const B::Save&) { return false; },
                          [](const B::Pin&) { return false; },
                          [](const B::Cancel&) { return false; },
                          [](const B::Done&) { return false; },
                          [](const B::Recognize&) { return false; },
                          [](const B::Move&) { return false; },
                      },
                      kind);
}

void drawButton(const ToolbarButton& button, QPainter& painter, const ToolState& state, const Doc& doc)
{
    const Point c{button.rect.midX(), button.rect.midY()};
    const bool selected = isSelected(button.kind, state);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (selected) {
        QPainterPath background;
        background.addRoundedRect(Paint::toQt(button.rect.insetBy(1, 1)), 6, 6);
        painter.fillPath(background, Paint::toQt(on));
    }
    const QColor glyph = Paint::toQt(isDisabled(button.kind, doc) ? inkDim : ink);
    painter.setPen(QPen(glyph, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(glyph);
    drawGlyph(button.kind, c, painter, selected);
    painter.restore();
}

void drawToolIcon(ToolKind tool, Point c, QPainter& painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    switch (tool) {
    case ToolKind::pointer:
        fill(painter, polygon(c, {{-5, -8}, {-5, 5}, {-1.5, 1.5}, {1, 7.5}, {3.5, 6.5}, {1, 0.8}, {5, 0.8}}));
        break;
    case ToolKind::rect: {
        setLineWidth(painter, 2);
        QPainterPath path;
        path.addRect(Paint::toQt(Rect{-7, -5, 14, 10}.offsetBy(c.x, c.y)));
        stroke(painter, path);
        break;
    }
    case ToolKind::ellipse:
        setLineWidth(painter, 2);
        stroke(painter, ellipse(c, {-7, -6, 14, 12}));
        break;
    case ToolKind::arrow:
        setLineWidth(painter, 2);
        stroke(painter, polyline(c, {{-6, 6}, {5, -5}}));
        fill(painter, polygon(c, {{7, -7}, {1, -6}, {6, -1}}));
        break;
    case ToolKind::pen:
        setLineWidth(painter, 2);
        stroke(painter, polyline(c, {{6, -6}, {-2, 2}}));
        fill(painter, polygon(c, {{-7, 7}, {-5, 1}, {-1, 5}}));
        break;
    case ToolKind::highlighter:
        setLineWidth(painter, 5);
        setStrokeColor(painter, Color::rgba(1.0, 0.85, 0.2, 0.95));
        stroke(painter, polyline(c, {{-6, 6}, {5, -5}}));
        setStrokeColor(painter, Color::white(0.25, 1.0));
        setLineWidth(painter, 1.5);
        stroke(painter, polyline(c, {{-8, 8}, {-4, 8}}));
        break;
    case ToolKind::text:
        boldText(painter, letterT(), ink, [c](Size s) { return c.offsetBy(-s.width / 2, -s.height / 2); });
        break;
    case ToolKind::number:
        painter.fillPath(circle(c, 14), Paint::toQt(ink));
        boldText(painter, digitOne(), Color::white(0.12, 1.0),
                 [c](Size s) { return c.offsetBy(-s.width / 2, -s.height / 2 + 0.5); });
        break;
    case ToolKind::mosaic:
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const Rect square = Rect{-6.0 + 4 * i, -6.0 + 4 * j, 4, 4}.offsetBy(c.x, c.y);
                painter.fillRect(Paint::toQt(square), Paint::toQt((i + j) % 2 == 0 ? ink : inkDim));
            }
        }
        break;
    }
    painter.restore();
}

void drawArcArrow(Point c, bool mirrored, QPainter& painter)
{
    constexpr double radius = 5.5;
    constexpr double startAngle = 0.6;
    constexpr double endAngle = 4.9;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (mirrored) {
        painter.translate(2 * c.x, 0);
        painter.scale(-1, 1);
    }
    setLineWidth(painter, 2);
    const Point centre = c.offsetBy(0, 1);
    stroke(painter, arc(centre, radius, startAngle, endAngle));
    // The head sits at the arc's start, nudged right and up.
    const Point head =
        centre.offsetBy(radius * std::cos(startAngle) + 2.5, radius * std::sin(startAngle) - 1);
    fill(painter, polygon(head, {{0, 0}, {-5.5, 1.5}, {-1, 5.5}}));
    painter.restore();
}

} // namespace Toolbar
