// BandPainter: each band is painted in the surface's own coordinates (ImageMemory::rowsOfSurface),
// never moved, so that it matches a paint of the whole surface; a system clip in device pixels
// keeps every write inside the band.
#include "x11/BandPainter.h"

#include "png/ImageMemory.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>

QRegion BandPainter::deviceRegion(const QRegion& logical, double dpr, QSize deviceSize)
{
    QRegion device;
    const QRect surface(QPoint(0, 0), deviceSize);
    for (const QRect& r : logical) {
        const QRectF scaled(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
        device += scaled.toAlignedRect() & surface;
    }
    return device;
}

QRect BandPainter::logicalRect(const QRect& device, double dpr)
{
    return QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr)
        .toAlignedRect();
}

void BandPainter::paint(const QRegion& logical, double dpr, QSize deviceSize, const PaintFunction& paint,
                        const BandSink& sink, const BufferSource& buffers)
{
    const int width = deviceSize.width();
    if (width <= 0 || deviceSize.height() <= 0)
        return;
    const qsizetype stride = qsizetype(width) * 4;
    const int bandRows = int(std::max<qsizetype>(1, maxBandBytes / stride));
    if (!buffers && rows.size() < std::size_t(width) * std::size_t(bandRows))
        rows.resize(std::size_t(width) * std::size_t(bandRows));

    for (const QRect& r : deviceRegion(logical, dpr, deviceSize)) {
        for (int y = r.top(); y <= r.bottom(); y += bandRows) {
            const QRect band(r.x(), y, r.width(), std::min(bandRows, r.bottom() + 1 - y));
            std::uint32_t* pixels = buffers ? buffers() : rows.data();
            QImage buffer(reinterpret_cast<uchar*>(pixels), width, band.height(), stride,
                          QImage::Format_RGB32);
            buffer.setDevicePixelRatio(dpr);
            QImage surface = ImageMemory::rowsOfSurface(buffer, y);
            surface.paintEngine()->setSystemClip(QRegion(band));
            {
                QPainter painter(&surface);
                paint(painter, QRegion(logicalRect(band, dpr)));
            }
            sink(band, pixels + band.x(), width);
        }
    }
}
