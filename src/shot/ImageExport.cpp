// ImageExport: the export rectangle and scale, the painting in canvas coordinates, the PNG.
#include "shot/ImageExport.h"

#include "shot/Annotations.h"
#include "shot/ImageMemory.h"
#include "shot/Paint.h"
#include "shot/PngCodec.h"

#include <QPainter>

#include <cmath>
#include <mutex>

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

/// Paints the export into `image` (area->size, opaque): black first, then only source-over, so
/// the opaque format loses nothing. False when the painter cannot start.
bool paintExport(QImage& image, const ExportArea& area, CanvasModel& model, const Doc& doc,
                 const std::optional<QImage>& completion, std::optional<Rect> completionRect)
{
    image.fill(Qt::black);
    QPainter painter(&image);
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

    for (const Shape& shape : doc.shapes)
        Render::shape(shape, painter, model);
    painter.end();
    return true;
}

/// The pixels of the last PNG export, kept for the next export of the same size: a fresh 5K
/// bitmap costs more in page faults than its painting. Only renderPNG paints into it, and no
/// copy of it leaves the function, so it is never shared.
struct RenderTarget {
    std::mutex lock;
    QImage image;
};

RenderTarget& renderTarget()
{
    static RenderTarget target;
    return target;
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
    if (image.isNull() || !paintExport(image, *area, model, doc, completion, completionRect))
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
    RenderTarget& target = renderTarget();
    const std::lock_guard hold(target.lock);
    if (target.image.size() != area->size) {
        target.image = QImage(); // the old one goes before the new one comes
        target.image = ImageMemory::allocate(area->size, QImage::Format_RGB32);
    }
    if (target.image.isNull() || !paintExport(target.image, *area, model, doc, completion, completionRect))
        return std::nullopt;
    // Every pixel is opaque: an RGB file.
    return PngCodec::encode(target.image);
}

} // namespace ImageExport
