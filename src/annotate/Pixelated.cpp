// CanvasModel's pixelated image: one sample of the frozen displays per 12-point block. Builds the
// image only; caching it and drawing mosaics through it is the renderer's business.
#include "annotate/CanvasModel.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr double blockSize = 12;
constexpr double maxGrid = 7999;

/// The grid cells [first, last) whose block centres lie in [from, to) (half-open, like every
/// containment of the canvas), for a grid of `count` cells starting at `origin`.
std::pair<int, int> cellsCentredIn(double from, double to, double origin, int count)
{
    const auto cell = [&](double edge) {
        return static_cast<int>(std::clamp(std::ceil((edge - origin) / blockSize - 0.5), 0.0, double(count)));
    };
    return {cell(from), cell(to)};
}

/// Premultiplied source-over, which leaves opaque shots (the usual case) as they are.
QRgb over(QRgb src, QRgb dst)
{
    const int a = qAlpha(src);
    if (a == 255)
        return src;
    const auto mix = [a](int s, int d) { return s + (d * (255 - a) + 127) / 255; };
    return qRgba(mix(qRed(src), qRed(dst)), mix(qGreen(src), qGreen(dst)), mix(qBlue(src), qBlue(dst)),
                 mix(a, qAlpha(dst)));
}

/// Premultiplied ARGB of one pixel, read without a conversion of the whole image.
QRgb premultipliedPixel(const QImage& image, int x, int y)
{
    switch (image.format()) {
    case QImage::Format_RGB32: // its unused byte is not always 0xff
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x] | 0xff000000u;
    case QImage::Format_ARGB32_Premultiplied:
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    default:
        return qPremultiply(image.pixel(x, y));
    }
}

/// Paints `shot` into the grid with nearest-neighbour sampling: each block whose centre lies on
/// the shot takes the image pixel under that centre. The image is stretched over the shot's
/// rectangle in both directions, as drawing it into that rectangle does.
void paintShot(QImage& grid, const Shot& shot, const Rect& canvas)
{
    const Rect r = shot.rect.standardized();
    const QImage& image = shot.image;
    if (image.isNull() || !r.isFinite() || r.width <= 0 || r.height <= 0)
        return;
    const auto [col0, col1] = cellsCentredIn(r.minX(), r.maxX(), canvas.minX(), grid.width());
    const auto [row0, row1] = cellsCentredIn(r.minY(), r.maxY(), canvas.minY(), grid.height());
    const auto sample = [](double centre, double from, double extent, int pixels) {
        const double p = std::floor((centre - from) * pixels / extent);
        return static_cast<int>(std::clamp(p, 0.0, double(pixels - 1)));
    };

    std::vector<int> sourceX;
    sourceX.reserve(std::max(0, col1 - col0));
    for (int col = col0; col < col1; ++col)
        sourceX.push_back(sample(canvas.minX() + (col + 0.5) * blockSize, r.minX(), r.width, image.width()));
    for (int row = row0; row < row1; ++row) {
        const int sy = sample(canvas.minY() + (row + 0.5) * blockSize, r.minY(), r.height, image.height());
        auto* line = reinterpret_cast<QRgb*>(grid.scanLine(row));
        for (int col = col0; col < col1; ++col)
            line[col] = over(premultipliedPixel(image, sourceX[col - col0], sy), line[col]);
    }
}

} // namespace

std::optional<QImage> CanvasModel::buildPixelated() const
{
    // A canvas from the command line may be infinite or NaN: no grid at all, like one too large.
    if (!canvas.isFinite())
        return std::nullopt;
    const Rect c = canvas.standardized();
    const double gw = std::round(c.width / blockSize);
    const double gh = std::round(c.height / blockSize);
    if (!(gw >= 1 && gw <= maxGrid && gh >= 1 && gh <= maxGrid))
        return std::nullopt;

    QImage grid(static_cast<int>(gw), static_cast<int>(gh), QImage::Format_ARGB32_Premultiplied);
    if (grid.isNull())
        return std::nullopt;
    grid.fill(QColor(Qt::black));
    // Later shots paint over earlier ones where displays overlap.
    for (const Shot& shot : shots)
        paintShot(grid, shot, c);
    return grid;
}
