// ImageMemory: QImage's own allocation, with a huge-page hint on the untouched pixels.
#include "png/ImageMemory.h"

#include <QPaintEngine>
#include <QRegion>

#include <cstdint>
#include <sys/mman.h>

namespace ImageMemory {
namespace {

constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;

/// Below this the hint saves too little to be worth a system call.
constexpr std::size_t adviseFrom = std::size_t(4) << 20;

} // namespace

void adviseHugePages(void* data, std::size_t size)
{
    if (!data || size < adviseFrom)
        return;
#if defined(MADV_HUGEPAGE)
    // Only whole huge pages inside the buffer; a kernel without them ignores the hint.
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(hugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

QImage allocate(QSize size, QImage::Format format)
{
    QImage image(size, format);
    if (!image.isNull())
        adviseHugePages(image.bits(), std::size_t(image.sizeInBytes()));
    return image;
}

QImage rowsOfSurface(QImage& rows, int first)
{
    const qsizetype stride = rows.bytesPerLine();
    const auto origin =
        reinterpret_cast<std::uintptr_t>(rows.bits()) - std::uintptr_t(first) * std::uintptr_t(stride);
    QImage surface(reinterpret_cast<uchar*>(origin), rows.width(), first + rows.height(), stride,
                   rows.format());
    surface.setDevicePixelRatio(rows.devicePixelRatio());
    surface.paintEngine()->setSystemClip(QRegion(0, first, rows.width(), rows.height()));
    return surface;
}

} // namespace ImageMemory
