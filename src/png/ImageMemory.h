// ImageMemory: allocates the large images of decoding and export so that their first touch is
// cheap, and lends views of their rows for painting in parts. Never fills, converts or keeps an
// image.
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>

namespace ImageMemory {

/// An uninitialised image of `size` and `format`, null when it cannot be allocated. Large ones
/// ask the kernel for transparent huge pages: touching a fresh 5K screen's 59 MB costs about
/// 175 ms of page faults in 4 KiB pages and a small fraction of that in 2 MiB pages.
QImage allocate(QSize size, QImage::Format format);

/// The same hint for a large buffer of image data that nothing has touched yet.
void adviseHugePages(void* data, std::size_t size);

/// An image for painting rows [first, first + rows.height()) of a taller surface into `rows`, in
/// the surface's own coordinates: its row `first` is rows' first row, the rows above lie before
/// rows' pixels, and a system clip keeps every write inside rows. Antialiased edges then come out
/// exactly as in a paint of the whole surface, which a painter moved by -first does not promise
/// (Qt rasterizes moved coordinates a hair differently). Valid while rows is.
QImage rowsOfSurface(QImage& rows, int first);
} // namespace ImageMemory
