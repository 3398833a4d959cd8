// ImageExport: the export rectangle and scale, the painting in canvas coordinates, the PNG.
#include "annotate/ImageExport.h"

#include "annotate/Annotations.h"
#include "annotate/Paint.h"
#include "png/ImageMemory.h"
#include "png/PngCodec.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

namespace ImageExport {
namespace {

/// Where an export lies on the canvas and how many pixels a point becomes.
struct ExportArea {
    Rect rect;
    double scale = 1;
    QSize size;
};

std::optional<ExportArea> exportArea(const CanvasModel& model, Rect selection)
{
    const Rect r = selection.intersection(model.canvas);
    // Written so that NaN sizes fail too.
    if (r.isNull() || !(r.width >= 1) || !(r.height >= 1))
        return std::nullopt;
    // One density for the whole image, even when the selection spans displays.
    const double s = model.scale({r.midX(), r.midY()});
    const double w = std::round(r.width * s);
    const double h = std::round(r.height * s);
    if (!(w >= 1 && w <= maxSide && h >= 1 && h <= maxSide))
        return std::nullopt;
    return ExportArea{r, s, QSize(static_cast<int>(w), static_cast<int>(h))};
}

} // namespace

std::optional<QSize> exportPixelSize(const CanvasModel& model, Rect selection)
{
    const auto area = exportArea(model, selection);
    if (!area)
        return std::nullopt;
    return area->size;
}

namespace {

/// Paints the rows [first, first + image height) of the export into `image` (opaque): black
/// first, then only source-over, so the opaque format loses nothing. False when the painter
/// cannot start.
bool paintExport(QImage& image, int first, const ExportArea& area, CanvasModel& model, const Doc& doc,
                 const std::vector<Rect>& shapeBounds, const std::optional<QImage>& completion,
                 std::optional<Rect> completionRect)
{
    image.fill(Qt::black);
    QImage surface = ImageMemory::rowsOfSurface(image, first);
    QPainter painter(&surface);
    if (!painter.isActive())
        return false;
    // Canvas coordinates from here on: the selection's corner at the top-left pixel corner,
    // one point = `scale` pixels.
    painter.scale(area.scale, area.scale);
    painter.translate(-area.rect.minX(), -area.rect.minY());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    // Every shot; the image bounds crop them. Each is resampled from its own density.
    for (const Shot& shot : model.shots)
        painter.drawImage(Paint::toQt(shot.rect), shot.image);

    if (completion && completionRect) {
        painter.save();
        painter.setClipRect(Paint::toQt(*completionRect), Qt::IntersectClip);
        painter.drawImage(Paint::toQt(*completionRect), *completion);
        painter.restore();
    }

    // Only the shapes that reach these rows: each is painted in the strips it touches, not in all.
    const Rect rows{area.rect.minX(), area.rect.minY() + (first - 1) / area.scale, area.rect.width,
                    (image.height() + 2) / area.scale};
    for (std::size_t i = 0; i < doc.shapes.size(); ++i)
        if (shapeBounds[i].intersects(rows))
            Render::shape(doc.shapes[i], painter, model);
    painter.end();
    return true;
}

/// Where each shape of the document can paint, in its order.
std::vector<Rect> boundsOf(const Doc& doc)
{
    std::vector<Rect> bounds;
    bounds.reserve(doc.shapes.size());
    for (const Shape& shape : doc.shapes)
        bounds.push_back(Render::bounds(shape));
    return bounds;
}

/// Mosaics draw through the model's pixelated image, built on first use: built here, before
/// the rows are painted on several threads at once.
void preparePixelated(CanvasModel& model, const Doc& doc)
{
    const bool mosaic = std::any_of(doc.shapes.begin(), doc.shapes.end(), [](const Shape& shape) {
        return std::holds_alternative<MosaicShape>(shape);
    });
    if (mosaic && !model.pixelatedTried) {
        model.pixelatedTried = true;
        model.pixelatedCache = model.buildPixelated();
    }
}

} // namespace

std::optional<QImage> renderImage(CanvasModel& model, const Doc& doc, std::optional<Rect> selection,
                                  const std::optional<QImage>& completion, std::optional<Rect> completionRect)
{
    if (!selection)
        return std::nullopt;
    const auto area = exportArea(model, *selection);
    if (!area)
        return std::nullopt;
    QImage image = ImageMemory::allocate(area->size, QImage::Format_RGB32);
    if (image.isNull() ||
        !paintExport(image, 0, *area, model, doc, boundsOf(doc), completion, completionRect))
        return std::nullopt;
    return image;
}

std::optional<QByteArray> renderPNG(CanvasModel& model, const Doc& doc, std::optional<Rect> selection,
                                    const std::optional<QImage>& completion,
                                    std::optional<Rect> completionRect)
{
    if (!selection)
        return std::nullopt;
    const auto area = exportArea(model, *selection);
    if (!area)
        return std::nullopt;
    preparePixelated(model, doc);
    const std::vector<Rect> shapeBounds = boundsOf(doc); // once, for every strip
    // The resolution a fresh image carries, as the file always had.
    const QImage resolution(1, 1, QImage::Format_RGB32);
    // Painted and compressed a strip of rows at a time: a 5K export never holds its whole bitmap.
    // Every pixel is opaque: an RGB file.
    return PngCodec::encodeRows(
        area->size.width(), area->size.height(), true,
        {resolution.dotsPerMeterX(), resolution.dotsPerMeterY()}, [&](int first, int, QImage& strip) {
            return paintExport(strip, first, *area, model, doc, shapeBounds, completion, completionRect);
        });
}

} // namespace ImageExport
