// ImageExport: the export rectangle and scale, the painting in canvas coordinates, the PNG.
#include "shot/ImageExport.h"

#include "shot/Annotations.h"
#include "shot/Paint.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <cmath>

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

std::optional<QImage> renderImage(CanvasModel& model, const Doc& doc, std::optional<Rect> selection,
                                  const std::optional<QImage>& completion, std::optional<Rect> completionRect)
{
    if (!selection)
        return std::nullopt;
    const auto area = exportArea(model, *selection);
    if (!area)
        return std::nullopt;

    // Opaque throughout (black first, then only source-over), so the opaque format loses nothing.
    QImage image(area->size, QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::black);
    QPainter painter(&image);
    if (!painter.isActive())
        return std::nullopt;
    // Canvas coordinates from here on: the selection's corner at the top-left pixel corner,
    // one point = `scale` pixels.
    painter.scale(area->scale, area->scale);
    painter.translate(-area->rect.minX(), -area->rect.minY());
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
    return image;
}

std::optional<QByteArray> renderPNG(CanvasModel& model, const Doc& doc, std::optional<Rect> selection,
                                    const std::optional<QImage>& completion,
                                    std::optional<Rect> completionRect)
{
    std::optional<QImage> image = renderImage(model, doc, selection, completion, completionRect);
    if (!image)
        return std::nullopt;
    // An RGBA file, as the bitmap it is made from. The opaque pixels already carry alpha 255,
    // so this only relabels the format.
    image->convertTo(QImage::Format_ARGB32);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(*image))
        return std::nullopt;
    return bytes;
}

} // namespace ImageExport
