// ImageMemory: QImage's own allocation, with a huge-page hint on the untouched pixels.
#include "shot/ImageMemory.h"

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

} // namespace ImageMemory
