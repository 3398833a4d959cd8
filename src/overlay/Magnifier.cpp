// Magnifier: placement, readout and painting of the loupe. Reads only the frozen pixels it shows.
#include "overlay/Magnifier.h"

#include "annotate/CanvasModel.h"
#include "annotate/Draw2D.h"
#include "annotate/Paint.h"
#include "core/Color.h"
#include "core/NumberText.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

constexpr double pointerGap = 24;  // between the pointer and the loupe
constexpr double edgeMargin = 4;   // between the loupe and the view's edges
constexpr double labelBand = 30;   // room kept below the loupe for its label
constexpr double labelGap = 4;     // between the loupe and the label below it
constexpr double labelHeight = 22; // a size-12 label with its padding
constexpr double labelAbove = 24;  // from the label's top to the loupe's when it goes above

std::string rounded(double value)
{
    return NumberText::truncated(NumberText::roundHalfAway(value));
}

/// The first and one-past-last pixel index (0 ... count) whose magnified square, starting at
/// `origin` and `step` points wide, reaches into [from, to).
std::pair<int, int> visiblePixels(double origin, double step, double from, double to, int count)
{
    const auto index = [&](double v) { return static_cast<int>(std::clamp(v, 0.0, double(count))); };
    return {index(std::floor((from - origin) / step)), index(std::ceil((to - origin) / step))};
}

/// The shot's frozen image drawn as if the whole of it were stretched to `magnification` times
/// its point size with its pixel under the pointer on the loupe's centre; only the pixels that
/// land in the loupe are copied and scaled, nearest neighbour.
void drawMagnifiedImage(QPainter& painter, const Rect& loupe, Point cursor, const Shot& s)
{
    const QImage& image = s.image;
    if (image.isNull())
        return;
    const Rect r = s.rect.standardized();
    const double m = Magnifier::magnification;
    const double originX = loupe.midX() - (cursor.x - r.minX()) * m;
    const double originY = loupe.midY() - (cursor.y - r.minY()) * m;
    // Points per image pixel: the image fills the shot's rect, whatever its pixel size.
    const double stepX = r.width * m / image.width();
    const double stepY = r.height * m / image.height();
    if (!(stepX > 0 && stepY > 0 && std::isfinite(originX) && std::isfinite(originY)))
        return;
    const auto [i0, i1] = visiblePixels(originX, stepX, loupe.minX(), loupe.maxX(), image.width());
    const auto [j0, j1] = visiblePixels(originY, stepY, loupe.minY(), loupe.maxY(), image.height());
    if (i0 >= i1 || j0 >= j1)
        return;
    // A copy of the few pixels shown: drawing from the full image would make the painter
    // convert all of it first whenever its format is not one it blends directly.
    const QImage patch = image.copy(i0, j0, i1 - i0, j1 - j0);
    painter.save();
    painter.setClipRect(Paint::toQt(loupe), Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawImage(
        QRectF(originX + i0 * stepX, originY + j0 * stepY, (i1 - i0) * stepX, (j1 - j0) * stepY), patch);
    painter.restore();
}

void strokeLines(QPainter& painter, const QPainterPath& path, const Color& color)
{
    QPen pen(Paint::toQt(color), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.strokePath(path, pen);
}

} // namespace

namespace Magnifier {

Rect loupeRect(Point local, const Rect& viewBounds)
{
    double x = local.x + pointerGap;
    if (local.x + pointerGap + loupeSide > viewBounds.maxX() - edgeMargin)
        x = local.x - pointerGap - loupeSide;
    double y = local.y + pointerGap;
    if (local.y + pointerGap + loupeSide + labelBand > viewBounds.maxY() - edgeMargin)
        y = local.y - loupeSide - labelBand;
    return {std::max(x, edgeMargin), std::max(y, edgeMargin), loupeSide, loupeSide};
}

Point labelOrigin(const Rect& loupe, const Rect& viewBounds)
{
    double y = loupe.maxY() + labelGap;
    if (y + labelHeight > viewBounds.maxY())
        y = loupe.minY() - labelAbove;
    return {loupe.minX(), y};
}

std::string readout(Point cursor, const Shot& shot, std::optional<Rect> selection)
{
    // One scale for both axes: the shot's pixels per point come from its width.
    std::string text = rounded((cursor.x - shot.rect.minX()) * shot.scale) + ", " +
                       rounded((cursor.y - shot.rect.minY()) * shot.scale);
    if (const std::optional<QColor> color = colorUnder(cursor, shot))
        text += "   " + hexText(*color);
    if (selection && !selection->isEmpty()) {
        const Rect size = selection->standardized();
        text += "   " + rounded(size.width) + "\u00d7" + rounded(size.height);
    }
    return text;
}

std::optional<QColor> colorUnder(Point cursor, const Shot& shot)
{
    const double x = std::floor((cursor.x - shot.rect.minX()) * shot.scale);
    const double y = std::floor((cursor.y - shot.rect.minY()) * shot.scale);
    if (!(x >= 0 && y >= 0 && x < shot.image.width() && y < shot.image.height()))
        return std::nullopt;
    QColor color = shot.image.pixelColor(int(x), int(y));
    color.setAlpha(255);
    return color;
}

std::string hexText(const QColor& color)
{
    return color.name(QColor::HexRgb).toUpper().toStdString();
}

std::string rgbText(const QColor& color)
{
    return "rgb(" + std::to_string(color.red()) + ", " + std::to_string(color.green()) + ", " +
           std::to_string(color.blue()) + ")";
}

void draw(QPainter& painter, Point cursor, const CanvasModel& model, std::optional<Rect> selection,
          Point viewOrigin, const Rect& viewBounds)
{
    const Rect view{viewOrigin.x, viewOrigin.y, viewBounds.width, viewBounds.height};
    if (!view.contains(cursor))
        return;
    const Shot* s = model.shot(cursor);
    if (!s)
        return;

    const Rect loupe = loupeRect({cursor.x - viewOrigin.x, cursor.y - viewOrigin.y}, viewBounds);
    drawMagnifiedImage(painter, loupe, cursor, *s);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath crosshair;
    crosshair.moveTo(loupe.midX(), loupe.minY());
    crosshair.lineTo(loupe.midX(), loupe.maxY());
    crosshair.moveTo(loupe.minX(), loupe.midY());
    crosshair.lineTo(loupe.maxX(), loupe.midY());
    strokeLines(painter, crosshair, Color::rgba(1.0, 0.28, 0.28, 0.9));
    QPainterPath border;
    border.addRect(Paint::toQt(loupe.insetBy(-0.5, -0.5)));
    strokeLines(painter, border, Color::white(1));
    painter.restore();

    Draw2D::label(painter, readout(cursor, *s, selection), labelOrigin(loupe, viewBounds));
}

} // namespace Magnifier
