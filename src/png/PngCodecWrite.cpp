// PngCodec, writing: the Up filter and ISA-L's deflate on one band of rows per thread joined by
// sync flushes (the fast setting), or unfiltered rows in deflate's stored blocks streamed as they
// come (the stored setting), and the chunks around either. Never prints, never opens a file.
#include "png/ImageMemory.h"
#include "png/PngCodec.h"
#include "system/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace PngCodec {
namespace {

void putBigEndian32(uchar* p, quint32 value)
{
    p[0] = uchar(value >> 24);
    p[1] = uchar(value >> 16);
    p[2] = uchar(value >> 8);
    p[3] = uchar(value);
}

/// Bytes of data per IDAT chunk written.
constexpr std::size_t chunkData = 1 << 20;

/// A growing byte buffer that never initialises what it hands out.
struct Bytes {
    std::unique_ptr<uchar[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void reserveMore(std::size_t extra)
    {
        if (capacity - size >= extra)
            return;
        const std::size_t grown = std::max(capacity * 2, size + extra);
        auto larger = std::make_unique_for_overwrite<uchar[]>(grown);
        ImageMemory::adviseHugePages(larger.get(), grown);
        if (size > 0)
            std::memcpy(larger.get(), data.get(), size);
        data = std::move(larger);
        capacity = grown;
    }
};

/// The picture as the encoder reads it: 32-bit 0xAARRGGBB rows, of an image in memory or painted
/// on demand.
struct Source {
    const uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
    int height = 0;
    int channels = 0;
    const RowPainter* paint = nullptr;
};

/// Rows painted for one band, a strip at a time, with the row above the strip kept for the Up
/// filter: the last row of the strip before, or painted on its own above the band's first.
class Strips {
public:
    static constexpr int stripRows = 256;

    Strips(const Source& source, int bandFirst, int bandLast)
        : source(source), bandLast(bandLast), first(bandFirst), last(bandFirst),
          image(source.width, stripRows + 1,
                source.channels == 3 ? QImage::Format_RGB32 : QImage::Format_ARGB32)
    {
    }

    bool ok() const { return !image.isNull(); }
    /// The rows painted so far end here.
    int end() const { return last; }

    /// Paints the rows from `from` on, a strip's worth at most.
    bool paintFrom(int from)
    {
        const int to = std::min(from + stripRows, bandLast);
        if (from > 0 && from == last && last > first)
            std::memcpy(image.scanLine(0), image.scanLine(last - first), std::size_t(image.bytesPerLine()));
        else if (from > 0 && !paintInto(from - 1, from, 0))
            return false;
        if (!paintInto(from, to, 1))
            return false;
        first = from;
        last = to;
        return true;
    }

    const quint32* row(int y) const
    {
        return reinterpret_cast<const quint32*>(image.constScanLine(y - first + 1));
    }

private:
    bool paintInto(int from, int to, int line)
    {
        QImage target(image.scanLine(line), image.width(), to - from, image.bytesPerLine(), image.format());
        return (*source.paint)(from, to, target);
    }

    const Source& source;
    int bandLast;
    int first;
    int last;
    QImage image;
};

quint32 subtractBytes(quint32 a, quint32 b)
{
    return ((a | 0x80808080u) - (b & 0x7f7f7f7fu)) ^ ((a ^ ~b) & 0x80808080u);
}

/// Rows [first, last) filtered for the file: Up for every row but the image's first, which has
/// nothing above it. Up keeps the unchanged areas of a screen at zero, and costs one subtraction;
/// choosing the filter row by row, as libpng does, made screenshots only 4 % smaller here and the
/// encoding several times slower.
template <typename RowAt>
void filterRows(const Source& source, const RowAt& rowAt, int first, int last, uchar* out)
{
    for (int y = first; y < last; ++y) {
        const quint32* row = rowAt(y);
        const quint32* above = y > 0 ? rowAt(y - 1) : nullptr;
        *out++ = above ? 2 : 0;
        if (source.channels == 3) {
            for (int x = 0; x < source.width; ++x, out += 3) {
                const quint32 d = above ? subtractBytes(row[x], above[x]) : row[x];
                out[0] = uchar(d >> 16);
                out[1] = uchar(d >> 8);
                out[2] = uchar(d);
            }
        } else {
            for (int x = 0; x < source.width; ++x, out += 4) {
                const quint32 d = above ? subtractBytes(row[x], above[x]) : row[x];
                out[0] = uchar(d >> 16);
                out[1] = uchar(d >> 8);
                out[2] = uchar(d);
                out[3] = uchar(d >> 24);
            }
        }
    }
}

/// One band of rows compressed on its own: a run of deflate blocks that ends on a byte boundary
/// (a sync flush), or the stream's final block for the last band.
struct Band {
    int first = 0;
    int last = 0;
    bool final = false;
    Bytes deflated;
    quint32 adler = 1;
    quint64 rawSize = 0;
    bool ok = false;
};

void compressBand(const Source& source, Band& band)
{
    const std::size_t rowBytes = 1 + std::size_t(source.width) * std::size_t(source.channels);
    const int batchRows = int(std::max<std::size_t>(1, (128 * 1024) / rowBytes));
    const auto filtered = std::make_unique_for_overwrite<uchar[]>(std::size_t(batchRows) * rowBytes);
    const auto levelBuffer = std::make_unique_for_overwrite<uchar[]>(ISAL_DEF_LVL2_DEFAULT);
    const auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    // Level 2 compresses a few per cent better than 1 in the same time; 3 takes half as long again.
    stream->level = 2;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL2_DEFAULT;
    stream->gzip_flag = IGZIP_DEFLATE;

    band.deflated.size = 0;
    // Room for the worst case (stored blocks) up front: untouched pages cost nothing, a regrowth
    // costs a copy.
    const std::size_t bandRaw = std::size_t(band.last - band.first) * rowBytes;
    band.deflated.reserveMore(bandRaw + bandRaw / 16 + 64 * 1024);
    band.adler = 1;
    band.rawSize = 0;
    std::optional<Strips> strips;
    if (source.paint) {
        strips.emplace(source, band.first, band.last);
        if (!strips->ok())
            return;
    }
    const auto imageRow = [&](int y) {
        return reinterpret_cast<const quint32*>(source.bits + qsizetype(y) * source.bytesPerLine);
    };
    const auto stripRow = [&](int y) { return strips->row(y); };
    for (int y = band.first; y < band.last;) {
        int rows = std::min(batchRows, band.last - y);
        if (strips) {
            if (y == strips->end() && !strips->paintFrom(y))
                return;
            rows = std::min(rows, strips->end() - y); // a batch never spans two strips
        }
        const std::size_t length = std::size_t(rows) * rowBytes;
        if (strips)
            filterRows(source, stripRow, y, y + rows, filtered.get());
        else
            filterRows(source, imageRow, y, y + rows, filtered.get());
        band.adler = isal_adler32(band.adler, filtered.get(), length);
        band.rawSize += length;
        const bool lastBatch = y + rows == band.last;
        stream->next_in = filtered.get();
        stream->avail_in = quint32(length);
        stream->end_of_stream = lastBatch && band.final ? 1 : 0;
        stream->flush = lastBatch && !band.final ? SYNC_FLUSH : NO_FLUSH;
        const int done = band.final ? ZSTATE_END : ZSTATE_NEW_HDR;
        for (;;) {
            band.deflated.reserveMore(length / 2 + 1024);
            stream->next_out = band.deflated.data.get() + band.deflated.size;
            stream->avail_out =
                quint32(std::min<std::size_t>(band.deflated.capacity - band.deflated.size, 1u << 30));
            const quint32 room = stream->avail_out;
            if (isal_deflate(stream.get()) != COMP_OK)
                return;
            band.deflated.size += room - stream->avail_out;
            if (stream->avail_in > 0 || stream->avail_out == 0)
                continue;
            if (!lastBatch || int(stream->internal_state.state) == done)
                break;
        }
        y += rows;
    }
    band.ok = true;
}

/// zlib's adler32_combine: the Adler-32 of two byte runs from the checksums of each.
quint32 combineAdler(quint32 first, quint32 second, quint64 secondLength)
{
    constexpr quint32 base = 65521;
    const quint32 remainder = quint32(secondLength % base);
    quint32 sum1 = first & 0xffff;
    quint32 sum2 = quint32((quint64(remainder) * sum1) % base);
    sum1 += (second & 0xffff) + base - 1;
    sum2 += (first >> 16) + (second >> 16) + base - remainder;
    if (sum1 >= base)
        sum1 -= base;
    if (sum1 >= base)
        sum1 -= base;
    if (sum2 >= base * 2)
        sum2 -= base * 2;
    if (sum2 >= base)
        sum2 -= base;
    return sum1 | sum2 << 16;
}

/// Appends one chunk (length, type, body, CRC) to out.
void appendChunk(std::vector<uchar>& out, const char (&type)[5], const uchar* body, std::size_t length)
{
    const std::size_t at = out.size();
    out.resize(at + 12 + length);
    uchar* chunk = out.data() + at;
    putBigEndian32(chunk, quint32(length));
    std::memcpy(chunk + 4, type, 4);
    if (length > 0)
        std::memcpy(chunk + 8, body, length);
    putBigEndian32(chunk + 8 + length, crc32(0, chunk + 4, 4 + length));
}

/// Everything before the image data, for either setting: the signature, the header (8-bit RGB
/// or RGBA, deflate, filter set 0, no interlacing) and, when valid, the resolution.
std::vector<uchar> fileStart(int width, int height, int channels, QSize dotsPerMeter)
{
    std::vector<uchar> out(signature.begin(), signature.end());
    std::array<uchar, 13> header{};
    putBigEndian32(header.data(), quint32(width));
    putBigEndian32(header.data() + 4, quint32(height));
    header[8] = 8; // bits per sample
    header[9] = channels == 3 ? 2 : 6;
    appendChunk(out, "IHDR", header.data(), header.size());
    if (dotsPerMeter.width() > 0 && dotsPerMeter.height() > 0) {
        std::array<uchar, 9> phys{};
        putBigEndian32(phys.data(), quint32(dotsPerMeter.width()));
        putBigEndian32(phys.data() + 4, quint32(dotsPerMeter.height()));
        phys[8] = 1; // per metre
        appendChunk(out, "pHYs", phys.data(), phys.size());
    }
    return out;
}

/// Everything after the image data.
std::vector<uchar> fileEnd()
{
    std::vector<uchar> out;
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

/// zlib's stream header: deflate, a 32 KiB window, a fast level; the check bits make it a
/// multiple of 31.
constexpr std::array<uchar, 2> zlibHeader{0x78, 0x01};

/// Writes chunks into a buffer sized in advance, taking each CRC as it goes; IDAT data arrives
/// in pieces and is cut into chunks of chunkData bytes.
class ChunkWriter {
public:
    explicit ChunkWriter(uchar* out) : out(out) {}

    void raw(const uchar* bytes, std::size_t size)
    {
        std::memcpy(out, bytes, size);
        out += size;
    }

    void data(const uchar* bytes, std::size_t size, std::size_t total)
    {
        while (size > 0) {
            if (left == 0) {
                const std::size_t length = std::min(chunkData, total - written);
                putBigEndian32(out, quint32(length));
                std::memcpy(out + 4, "IDAT", 4);
                crc = crc32(0, out + 4, 4);
                out += 8;
                left = length;
            }
            const std::size_t taken = std::min(size, left);
            std::memcpy(out, bytes, taken);
            crc = crc32(crc, out, taken);
            out += taken;
            bytes += taken;
            size -= taken;
            left -= taken;
            written += taken;
            if (left == 0) {
                putBigEndian32(out, crc);
                out += 4;
            }
        }
    }

    uchar* end() const { return out; }

private:
    uchar* out;
    std::size_t left = 0;
    std::size_t written = 0;
    quint32 crc = 0;
};

/// Bands worth a thread of their own: as many as the machine has cores, at most two (the
/// machines this runs on), and none under about a megabyte of pixels.
int bandCount(const Source& source)
{
    const quint64 pixels = quint64(source.width) * quint64(source.height);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int wanted = pixels < 256 * 1024 ? 1 : std::min(cores, 2);
    return std::min(wanted, source.height);
}

std::optional<QByteArray> encodeSource(const Source& source, QSize dotsPerMeter);
std::optional<QByteArray> encodeStored(const QImage& pixels);

} // namespace

namespace {

std::optional<QByteArray> encodeStored(const QImage& pixels)
{
    const bool alpha = pixels.format() == QImage::Format_ARGB32;
    const std::size_t rows =
        std::size_t(pixels.height()) * (1 + std::size_t(pixels.width()) * (alpha ? 4 : 3));
    QByteArray png;
    png.reserve(qsizetype(rows + rows / 1000 + 1024)); // the chunks, blocks and frames around them
    RowWriter writer(pixels.width(), pixels.height(),
                     [&png](const std::uint8_t* bytes, std::size_t length, std::string&) {
                         png.append(reinterpret_cast<const char*>(bytes), qsizetype(length));
                         return true;
                     },
                     alpha, {pixels.dotsPerMeterX(), pixels.dotsPerMeterY()});
    for (int y = 0; y < pixels.height(); ++y)
        writer.addRow(pixels.constScanLine(y));
    if (!writer.finish())
        return std::nullopt;
    return png;
}

} // namespace

std::optional<QByteArray> encode(const QImage& image, Compression compression)
{
    if (image.isNull())
        return std::nullopt;
    QImage converted;
    const QImage* pixels = &image;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        converted =
            image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (converted.isNull())
            return std::nullopt;
        pixels = &converted;
    }
    if (compression == Compression::stored)
        return encodeStored(*pixels);
    const Source source{pixels->constBits(), pixels->bytesPerLine(), pixels->width(), pixels->height(),
                        pixels->format() == QImage::Format_RGB32 ? 3 : 4};
    return encodeSource(source, {pixels->dotsPerMeterX(), pixels->dotsPerMeterY()});
}

std::optional<QByteArray> encodeRows(int width, int height, bool opaque, QSize dotsPerMeter,
                                     const RowPainter& paint)
{
    if (width <= 0 || height <= 0 || !paint)
        return std::nullopt;
    const Source source{nullptr, 0, width, height, opaque ? 3 : 4, &paint};
    return encodeSource(source, dotsPerMeter);
}

namespace {

std::optional<QByteArray> encodeSource(const Source& source, QSize dotsPerMeter)
{
    const int count = bandCount(source);
    std::vector<Band> bands(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bands[std::size_t(i)].first = int(qint64(source.height) * i / count);
        bands[std::size_t(i)].last = int(qint64(source.height) * (i + 1) / count);
        bands[std::size_t(i)].final = i == count - 1;
    }
    std::vector<std::thread> helpers;
    for (int i = 1; i < count; ++i) {
        try {
            helpers.emplace_back(compressBand, std::cref(source), std::ref(bands[std::size_t(i)]));
        } catch (const std::system_error&) {
            compressBand(source, bands[std::size_t(i)]); // no thread to be had: this one does it
        }
    }
    compressBand(source, bands[0]);
    for (std::thread& helper : helpers)
        helper.join();

    quint32 adler = 1;
    std::size_t streamSize = 2 + 4; // zlib header and trailer
    for (const Band& band : bands) {
        if (!band.ok)
            return std::nullopt;
        adler = combineAdler(adler, band.adler, band.rawSize);
        streamSize += band.deflated.size;
    }
    const std::vector<uchar> start = fileStart(source.width, source.height, source.channels, dotsPerMeter);
    const std::vector<uchar> end = fileEnd();
    const std::size_t chunks = (streamSize + chunkData - 1) / chunkData;
    const std::size_t total = start.size() + streamSize + 12 * chunks + end.size();
    if (total > std::size_t(std::numeric_limits<qsizetype>::max()))
        return std::nullopt;
    QByteArray png(qsizetype(total), Qt::Uninitialized);
    if (png.size() != qsizetype(total))
        return std::nullopt;
    ImageMemory::adviseHugePages(png.data(), total);

    ChunkWriter writer(reinterpret_cast<uchar*>(png.data()));
    writer.raw(start.data(), start.size());
    writer.data(zlibHeader.data(), zlibHeader.size(), streamSize);
    for (const Band& band : bands)
        writer.data(band.deflated.data.get(), band.deflated.size, streamSize);
    std::array<uchar, 4> trailer{};
    putBigEndian32(trailer.data(), adler);
    writer.data(trailer.data(), trailer.size(), streamSize);
    writer.raw(end.data(), end.size());
    if (writer.end() != reinterpret_cast<uchar*>(png.data()) + total)
        return std::nullopt;
    return png;
}

} // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return crc32_gzip_refl(crc, data, size);
}

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size)
{
    return isal_adler32(adler, data, size);
}

// ---- The stored setting ----

namespace {

/// Bytes of data per IDAT chunk of a stream: large enough that the write calls cost nothing,
/// small enough to stay in the cache while its CRC is taken.
constexpr std::size_t streamChunkData = 256 * 1024;
/// The largest stored block deflate allows.
constexpr std::size_t maxStoredBlock = 65535;

} // namespace

RowWriter::Sink RowWriter::toDescriptor(int fd)
{
    return [fd](const std::uint8_t* bytes, std::size_t size, std::string& error) {
        errno = 0;
        if (Files::writeAll(fd, reinterpret_cast<const char*>(bytes), size))
            return true;
        error = errno != 0 ? std::strerror(errno) : "nothing was written";
        return false;
    };
}

RowWriter::RowWriter(int width, int height, Sink sink, bool alpha, QSize dotsPerMeter)
    : sink(std::move(sink)), width(width), height(height), channels(alpha ? 4 : 3),
      imageBytesLeft(std::uint64_t(height) * (1 + std::uint64_t(channels) * std::uint64_t(width))),
      chunk(8 + streamChunkData + 4), row(1 + std::size_t(channels) * std::size_t(width))
{
    const std::vector<uchar> start = fileStart(width, height, channels, dotsPerMeter);
    writeOut(start.data(), start.size());
    put(zlibHeader.data(), zlibHeader.size());
}

bool RowWriter::addRow(const std::uint8_t* pixels)
{
    if (!failure.empty())
        return false;
    if (rowsDone == height) {
        failure = "more rows than the image has";
        return false;
    }
    std::uint8_t* out = row.data();
    *out++ = 0; // filter type None
    if (channels == 3) {
        for (int x = 0; x < width; ++x, pixels += 4, out += 3) {
            out[0] = pixels[2];
            out[1] = pixels[1];
            out[2] = pixels[0];
        }
    } else {
        for (int x = 0; x < width; ++x, pixels += 4, out += 4) {
            out[0] = pixels[2];
            out[1] = pixels[1];
            out[2] = pixels[0];
            out[3] = pixels[3];
        }
    }
    putImageBytes(row.data(), row.size());
    ++rowsDone;
    return failure.empty();
}

bool RowWriter::finish()
{
    if (failure.empty() && rowsDone != height)
        failure = "rows missing";
    if (!failure.empty())
        return false;
    std::uint8_t trailer[4];
    putBigEndian32(trailer, adler);
    put(trailer, sizeof trailer);
    flushChunk();
    const std::vector<uchar> end = fileEnd();
    writeOut(end.data(), end.size());
    return failure.empty();
}

void RowWriter::putImageBytes(const std::uint8_t* bytes, std::size_t size)
{
    adler = adler32(adler, bytes, size);
    while (size > 0) {
        if (blockLeft == 0) {
            // Every length is known up front, so each stored block's header is final when written.
            const std::size_t length = std::size_t(std::min<std::uint64_t>(maxStoredBlock, imageBytesLeft));
            const bool last = length == imageBytesLeft;
            const std::uint8_t header[5] = {std::uint8_t(last ? 1 : 0), std::uint8_t(length),
                                            std::uint8_t(length >> 8), std::uint8_t(~length),
                                            std::uint8_t(~length >> 8)};
            put(header, sizeof header);
            blockLeft = length;
        }
        const std::size_t taken = std::min(size, blockLeft);
        put(bytes, taken);
        bytes += taken;
        size -= taken;
        blockLeft -= taken;
        imageBytesLeft -= taken;
    }
}

void RowWriter::put(const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t taken = std::min(size, streamChunkData - chunkFill);
        std::memcpy(chunk.data() + 8 + chunkFill, bytes, taken);
        chunkFill += taken;
        bytes += taken;
        size -= taken;
        if (chunkFill == streamChunkData)
            flushChunk();
    }
}

void RowWriter::flushChunk()
{
    if (chunkFill == 0)
        return;
    putBigEndian32(chunk.data(), std::uint32_t(chunkFill));
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    putBigEndian32(chunk.data() + 8 + chunkFill, crc32(0, chunk.data() + 4, 4 + chunkFill));
    writeOut(chunk.data(), 8 + chunkFill + 4);
    chunkFill = 0;
}

void RowWriter::writeOut(const std::uint8_t* bytes, std::size_t size)
{
    if (failure.empty() && !sink(bytes, size, failure) && failure.empty())
        failure = "the file could not take the bytes";
}

} // namespace PngCodec
