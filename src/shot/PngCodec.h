// PngCodec: a fast PNG reader for the layouts screenshots use, and a fast PNG writer. Never reads
// or writes files, never prints, and never guesses: a file it does not take whole is left to the
// caller's other decoder.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <functional>
#include <optional>

namespace PngCodec {

/// The largest image decode() builds. Larger ones are declined, for the fallback to judge.
struct DecodeLimits {
    int maxSide = 32768;
    qint64 maxBytes = qint64(1) << 30; // of the decoded image, 4 bytes per pixel
};

/// The image of a PNG file that is whole and well formed, 8-bit RGB or RGBA, not interlaced, with
/// no chunk that would change what QImageReader makes of it beyond the resolution (pHYs) and the
/// colour space (sRGB, gAMA): then exactly what QImageReader returns (Format_RGB32 or
/// Format_ARGB32, the same pixels, resolution and colour space). Nothing ("not mine") for
/// anything else, including every damaged file: the caller asks QImageReader, which decides.
/// Safe to call from several threads at once.
std::optional<QImage> decode(const uchar* data, std::size_t size, DecodeLimits limits = {});

/// PNG data of `image`: 8-bit RGB when its format has no alpha channel, RGBA (straight alpha)
/// otherwise, with the image's resolution. Nothing when the image is null or the compressor
/// fails. Compresses on up to two threads; any reader opens the file pixel-identical.
std::optional<QByteArray> encode(const QImage& image);

/// Paints rows [first, last) of a picture into `strip`, whose top line is row `first` and which
/// holds exactly those rows. False when it cannot.
using RowPainter = std::function<bool(int first, int last, QImage& strip)>;

/// What encode() makes of a width × height picture that `paint` draws a strip of rows at a time
/// (32-bit RGB when opaque, else ARGB): the whole picture is never held, each compressing thread
/// keeps one strip. `paint` is called from several threads at once. The file gets the resolution
/// dotsPerMeter.
std::optional<QByteArray> encodeRows(int width, int height, bool opaque, QSize dotsPerMeter,
                                     const RowPainter& paint);

} // namespace PngCodec
