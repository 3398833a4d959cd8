// Render: one function per kind of annotation, all painting in canvas points. Each one works
// inside a save/restore pair, so the caller's painter comes back exactly as it was.
#include "annotate/Annotations.h"

#include "annotate/Paint.h"
#include "core/Overloaded.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

namespace Render {
namespace {

/// The painter's state for the length of one shape: antialiased, as every drawing is (Qt's
/// painter is not by default), and restored on the way out.
class ShapeState {
public:
    explicit ShapeState(QPainter& painter) : painter(painter)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
    }
    ~ShapeState() { painter.restore(); }
    ShapeState(const ShapeState&) = delete;
    ShapeState& operator=(const ShapeState&) = delete;

private:
    QPainter& painter;
};

QPen linePen(const Color& color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(Paint::toQt(color), width, Qt::SolidLine, cap, join);
    // Qt's default is 2. A sharp corner's miter may reach ten line widths before it is
    // bevelled, so that the thin outline of text keeps the points of its glyphs.
    pen.setMiterLimit(10);
    return pen;
}

void draw(const RectShape& s, QPainter& painter)
{
    // The stroke lies inside the rectangle. A stroke wider than the rectangle leaves no
    // inset rectangle, and then nothing is drawn: a frame cannot be thicker than it is wide.
    const Rect inset = s.rect.insetBy(s.width / 2, s.width / 2);
    if (inset.isNull())
        return;
    ShapeState state(painter);
    QPainterPath path;
    path.addRect(Paint::toQt(inset));
    painter.strokePath(path, linePen(s.color, s.width, Qt::FlatCap, Qt::MiterJoin));
}

void draw(const EllipseShape& s, QPainter& painter)
{
    const Rect inset = s.rect.insetBy(s.width / 2, s.width / 2);
    if (inset.isNull())
        return;
    ShapeState state(painter);
    QPainterPath path;
    path.addEllipse(Paint::toQt(inset));
    painter.strokePath(path, linePen(s.color, s.width, Qt::FlatCap, Qt::MiterJoin));
}

void draw(const ArrowShape& s, QPainter& painter)
{
    const double dx = s.to.x - s.from.x;
    const double dy = s.to.y - s.from.y;
    const double length = std::hypot(dx, dy);
    if (!(length >= 0.5))
        return;
    const Point u{dx / length, dy / length};
    const Point n{-u.y, u.x};
    const double headLength = std::min(std::max(4.5 * s.width, 11.0), 0.7 * length);
    const double halfWidth = 0.42 * headLength;
    const Point base = s.to.offsetBy(-u.x * headLength, -u.y * headLength);

    ShapeState state(painter);
    // The shaft ends inside the head, so its round cap never pokes out past the tip.
    QPainterPath shaft;
    shaft.moveTo(Paint::toQt(s.from));
    shaft.lineTo(Paint::toQt(s.to.offsetBy(-u.x * 0.6 * headLength, -u.y * 0.6 * headLength)));
    painter.strokePath(shaft, linePen(s.color, s.width, Qt::RoundCap, Qt::MiterJoin));

    QPainterPath head;
    head.setFillRule(Qt::WindingFill);
    head.moveTo(Paint::toQt(s.to));
    head.lineTo(Paint::toQt(base.offsetBy(n.x * halfWidth, n.y * halfWidth)));
    head.lineTo(Paint::toQt(base.offsetBy(-n.x * halfWidth, -n.y * halfWidth)));
    head.closeSubpath();
    painter.fillPath(head, Paint::toQt(s.color));
}

void draw(const StrokeShape& s, QPainter& painter)
{
    const std::vector<Point>& p = s.points;
    if (p.empty())
        return;
    // The highlighter is a plain translucent stroke, four times as wide, with flat ends; its
    // alpha replaces the colour's own rather than multiplying it.
    const double lineWidth = s.highlight ? 4 * s.width : s.width;
    const Color color = s.color.withAlpha(s.highlight ? 0.38 : 1.0);

    ShapeState state(painter);
    if (p.size() == 1) {
        QPainterPath dot;
        dot.addEllipse(QRectF(p[0].x - lineWidth / 2, p[0].y - lineWidth / 2, lineWidth, lineWidth));
        painter.fillPath(dot, Paint::toQt(color));
        return;
    }
    // Odd points are control points; the curve passes through the midpoints between them,
    // which smooths the pointer's samples without running through every one of them.
    QPainterPath path;
    path.moveTo(Paint::toQt(p[0]));
    std::size_t i = 1;
    while (i < p.size()) {
        if (i + 1 < p.size()) {
            const Point mid{(p[i].x + p[i + 1].x) / 2, (p[i].y + p[i + 1].y) / 2};
            path.quadTo(Paint::toQt(p[i]), Paint::toQt(mid));
            i += 2;
        } else {
            path.lineTo(Paint::toQt(p[i]));
            i += 1;
        }
    }
    painter.strokePath(path,
                       linePen(color, lineWidth, s.highlight ? Qt::FlatCap : Qt::RoundCap, Qt::RoundJoin));
}

void draw(const TextShape& s, QPainter& painter)
{
    const Paint::TextLayout layout = Paint::layoutText(s.string, s.size, QFont::DemiBold);
    const QPainterPath path = layout.path.translated(Paint::toQt(s.origin));
    ShapeState state(painter);
    // Fill, then an outline centred on the glyph edges over it, so that the outline darkens
    // the edge instead of disappearing under the fill.
    painter.fillPath(path, Paint::toQt(s.color));
    painter.strokePath(path, linePen(Color::white(0, 0.55), 0.03 * s.size, Qt::FlatCap, Qt::MiterJoin));
}

void draw(const NumberShape& s, QPainter& painter)
{
    ShapeState state(painter);
    const QPointF center = Paint::toQt(s.center);
    QPainterPath rim;
    rim.addEllipse(center, s.radius + 2, s.radius + 2);
    painter.fillPath(rim, Qt::white);
    QPainterPath disc;
    disc.addEllipse(center, s.radius, s.radius);
    painter.fillPath(disc, Paint::toQt(s.color));

    // The label's line box is centred on the marker, one point lower: digits have no
    // descenders, so they sit high in their box.
    const Paint::TextLayout label = Paint::layoutText(std::to_string(s.index), s.radius * 1.25, QFont::Bold);
    const QPointF origin(s.center.x - label.size.width / 2, s.center.y - label.size.height / 2 + 1);
    painter.fillPath(label.path.translated(origin), Qt::white);
}

/// Shows `rect` through the pixelated image, built on the first mosaic of the capture.
void drawMosaic(const Rect& rect, CanvasModel& model, QPainter& painter)
{
    if (!model.pixelatedTried) {
        model.pixelatedTried = true;
        model.pixelatedCache = model.buildPixelated();
    }
    ShapeState state(painter);
    if (model.pixelatedCache) {
        painter.setClipRect(Paint::toQt(rect), Qt::IntersectClip);
        // Nearest neighbour keeps every block one flat colour.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(Paint::toQt(model.canvas), *model.pixelatedCache);
    } else {
        painter.fillRect(Paint::toQt(rect), Paint::toQt(Color::white(0.35, 0.9)));
    }
}

} // namespace

void shape(const Shape& shape, QPainter& painter, CanvasModel& model)
{
    std::visit(Overloaded{
                   [&](const RectShape& s) { draw(s, painter); },
                   [&](const EllipseShape& s) { draw(s, painter); },
                   [&](const ArrowShape& s) { draw(s, painter); },
                   [&](const StrokeShape& s) { draw(s, painter); },
                   [&](const TextShape& s) { draw(s, painter); },
                   [&](const NumberShape& s) { draw(s, painter); },
                   [&](const MosaicShape& s) { drawMosaic(s.rect, model, painter); },
               },
               shape);
}

namespace {

/// Antialiasing reaches a pixel past the geometry, a device pixel of rounding another.
constexpr double fringe = 2;

Rect pointsBounds(const std::vector<Point>& points)
{
    if (points.empty())
        return Rect::null();
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const Point& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

} // namespace

Rect bounds(const Shape& shape)
{
    return std::visit(
        Overloaded{
            [](const RectShape& s) { return s.rect.standardized().insetBy(-fringe, -fringe); },
            [](const EllipseShape& s) { return s.rect.standardized().insetBy(-fringe, -fringe); },
            [](const ArrowShape& s) {
                // The head is at most 0.42 of its length wide on each side of the shaft.
                const double head = 0.42 * std::max(4.5 * s.width, 11.0);
                const double reach = std::max(s.width, head) + fringe;
                return Rect::fromPoints(s.from, s.to).insetBy(-reach, -reach);
            },
            [](const StrokeShape& s) {
                // Control points hold the curve; round joins and caps reach half the width.
                const double lineWidth = s.highlight ? 4 * s.width : s.width;
                const double reach = lineWidth * 0.75 + fringe;
                return pointsBounds(s.points).insetBy(-reach, -reach);
            },
            [](const TextShape& s) {
                const QRectF glyphs =
                    Paint::layoutText(s.string, s.size, QFont::DemiBold).path.boundingRect();
                const double reach = 0.03 * s.size + fringe;
                return Rect{s.origin.x + glyphs.x(), s.origin.y + glyphs.y(), glyphs.width(), glyphs.height()}
                    .insetBy(-reach, -reach);
            },
            [](const NumberShape& s) {
                const double r = s.radius + 2 + fringe;
                const Rect disc{s.center.x - r, s.center.y - r, 2 * r, 2 * r};
                // A number too long for the disc spills out of it.
                const Paint::TextLayout label =
                    Paint::layoutText(std::to_string(s.index), s.radius * 1.25, QFont::Bold);
                const Rect text{s.center.x - label.size.width / 2 - fringe,
                                s.center.y - label.size.height / 2 + 1 - fringe,
                                label.size.width + 2 * fringe, label.size.height + 2 * fringe};
                return disc.unionWith(text);
            },
            [](const MosaicShape& s) { return s.rect.standardized().insetBy(-fringe, -fringe); },
        },
        shape);
}

} // namespace Render
