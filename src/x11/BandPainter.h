// BandPainter: paints part of a surface a band of rows at a time into reused buffers and
// hands every band on. Never holds a buffer the size of the surface, and never shows anything.
#pragma once

#include <QRegion>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

class BandPainter {
public:
    /// Paints with the painter's clip set to (at least) the given region, in logical coordinates.
    using PaintFunction = std::function<void(QPainter&, const QRegion&)>;
    /// Receives a painted part of the surface (device pixels): 32-bit pixels (xRGB, native byte
    /// order), `pixels` at its top-left corner and its rows `stride` pixels apart, in the band's
    /// buffer; valid only during the call.
    using BandSink = std::function<void(const QRect& deviceArea, const std::uint32_t* pixels, int stride)>;
    /// Gives the buffer for the next band: room for maxBandBytes bytes.
    using BufferSource = std::function<std::uint32_t*()>;

    /// Bands of at most this many bytes of surface rows (at least one row each, of at most
    /// maxBandBytes bytes).
    explicit BandPainter(int maxBandBytes) : maxBandBytes(maxBandBytes) {}

    int bandBytes() const { return maxBandBytes; }

    /// The device pixels of a surface of deviceSize that show a logical region at dpr: every
    /// pixel the region touches.
    static QRegion deviceRegion(const QRegion& logical, double dpr, QSize deviceSize);
    /// The logical rectangle that covers every device pixel of `device` at dpr.
    static QRect logicalRect(const QRect& device, double dpr);

    /// Paints the pixels of deviceRegion(logical, dpr, deviceSize) band by band, top to bottom
    /// within each of its rectangles, and gives each band to sink. Every pixel comes out exactly
    /// as a paint of the whole surface at dpr makes it. Bands are painted into buffers from
    /// `buffers` when given, else into one of the painter's own.
    void paint(const QRegion& logical, double dpr, QSize deviceSize, const PaintFunction& paint,
               const BandSink& sink, const BufferSource& buffers = {});

private:
    int maxBandBytes;
    /// Whole surface rows; reused from band to band and from paint to paint.
    std::vector<std::uint32_t> rows;
};
