// PngCodec, reading: the PNG container checked chunk by chunk, ISA-L's streaming inflate, and the
// filters undone directly in the image's 32-bit pixels. Never prints, never touches a file.
#include "png/ImageMemory.h"
#include "png/PngCodec.h"

#include <QColorSpace>

#include <algorithm>
#include <array>
#include <cstring>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <memory>
#include <span>
#include <vector>

#if defined(__x86_64__)
#include <tmmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PngCodec {
namespace {

constexpr quint32 chunkType(const char (&name)[5])
{
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8 |
           quint32(uchar(name[3]));
}

quint32 bigEndian32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// ---- Reading the chunks ------------------------------------------------------------------------

/// libpng's own limits (pnglibconf.h): it refuses wider or taller images, and any chunk longer
/// than the second except IDATs within what the image can need.
constexpr quint32 libpngMaxSide = 1000000;
constexpr quint32 libpngChunkMax = 8000000;
constexpr quint32 largestChunk = 0x7fffffff;

struct Header {
    quint32 width = 0;
    quint32 height = 0;
    int channels = 0; // 3: RGB, 4: RGBA
};

/// Everything decode takes from the chunks: the header, the compressed pixels in order, and the
/// chunks that change what Qt attaches to the image.
struct Layout {
    Header header;
    std::vector<std::span<const uchar>> data;
    bool srgb = false;
    std::optional<quint32> gamma;               // gAMA, times 100000
    std::optional<std::array<quint32, 3>> phys; // pixels per unit across and down, the unit
};

/// The longest IDAT chunk libpng reads for this image: what the rows need plus deflate's overhead,
/// but never less than its general chunk limit.
quint64 idatLimit(const Header& header)
{
    quint64 rowFactor = quint64(header.width) * quint64(header.channels) + 1;
    quint64 limit = header.height > 0xffffffffu / rowFactor ? largestChunk : header.height * rowFactor;
    rowFactor = std::min<quint64>(rowFactor, 32566);
    limit += 6 + 5 * (limit / rowFactor + 1);
    limit = std::min<quint64>(limit, largestChunk);
    return std::max<quint64>(limit, libpngChunkMax);
}

std::optional<Header> readHeader(const uchar* body, const DecodeLimits& limits)
{
    Header header;
    header.width = bigEndian32(body);
    header.height = bigEndian32(body + 4);
    const quint32 maxSide = std::min<quint32>(libpngMaxSide, quint32(std::max(limits.maxSide, 0)));
    if (header.width == 0 || header.height == 0 || header.width > maxSide || header.height > maxSide)
        return std::nullopt;
    if (qint64(header.width) * qint64(header.height) * 4 > limits.maxBytes)
        return std::nullopt;
    const uchar bitDepth = body[8], colourType = body[9];
    // Compression, filter set and interlacing: only the one method of each, and no interlacing.
    if (bitDepth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
    if (colourType == 2)
        header.channels = 3;
    else if (colourType == 6)
        header.channels = 4;
    else
        return std::nullopt;
    // ISA-L counts the inflated bytes in 32 bits.
    if (quint64(header.height) * (1 + quint64(header.width) * quint64(header.channels)) > 0xffffffffu)
        return std::nullopt;
    return header;
}

/// The file's chunks when every one of them is whole, in place and understood; nothing when
/// libpng would stop at any of them, would read one differently, or when Qt would attach
/// something decode does not reproduce.
std::optional<Layout> readChunks(const uchar* data, std::size_t size, const DecodeLimits& limits)
{
    if (size < signature.size() || std::memcmp(data, signature.data(), signature.size()) != 0)
        return std::nullopt;
    enum class Stage { header, beforeData, inData, afterData };
    Stage stage = Stage::header;
    Layout layout;
    std::size_t at = signature.size();
    for (;;) {
        if (size - at < 12)
            return std::nullopt;
        const quint32 length = bigEndian32(data + at);
        if (length > largestChunk || size - at - 12 < length)
            return std::nullopt;
        const uchar* typeBytes = data + at + 4;
        const uchar* body = typeBytes + 4;
        for (int i = 0; i < 4; ++i) {
            const uchar c = typeBytes[i] | 0x20;
            if (c < 'a' || c > 'z')
                return std::nullopt;
        }
        if (crc32(0, typeBytes, 4 + std::size_t(length)) != bigEndian32(body + length))
            return std::nullopt;
        at += 12 + std::size_t(length);
        const quint32 type = bigEndian32(typeBytes);

        if (stage == Stage::header) {
            if (type != chunkType("IHDR") || length != 13)
                return std::nullopt;
            const auto header = readHeader(body, limits);
            if (!header)
                return std::nullopt;
            layout.header = *header;
            stage = Stage::beforeData;
            continue;
        }
        if (type == chunkType("IDAT")) {
            if (stage == Stage::afterData || length > idatLimit(layout.header))
                return std::nullopt;
            stage = Stage::inData;
            layout.data.emplace_back(body, length);
            continue;
        }
        if (type == chunkType("IEND")) {
            if (length != 0 || stage == Stage::beforeData)
                return std::nullopt;
            return layout;
        }
        if (stage == Stage::inData)
            stage = Stage::afterData;
        // Critical chunks other than the three (a palette, IHDR again, unknown ones) and ancillary
        // chunks libpng would refuse for their length.
        if (!(typeBytes[0] & 0x20) || length > libpngChunkMax)
            return std::nullopt;
        switch (type) {
        case chunkType("sRGB"):
            // libpng ignores these after the pixel data, a second copy, and invalid intents.
            if (stage != Stage::beforeData || layout.srgb || length != 1 || body[0] > 3)
                return std::nullopt;
            layout.srgb = true;
            break;
        case chunkType("gAMA"): {
            if (stage != Stage::beforeData || layout.gamma || length != 4)
                return std::nullopt;
            const quint32 gamma = bigEndian32(body);
            if (gamma < 16 || gamma > 625000000) // libpng's range
                return std::nullopt;
            layout.gamma = gamma;
            break;
        }
        case chunkType("pHYs"):
            if (stage != Stage::beforeData || layout.phys || length != 9)
                return std::nullopt;
            layout.phys = std::array<quint32, 3>{bigEndian32(body), bigEndian32(body + 4), body[8]};
            break;
        // Transparency, primaries, profiles, text and offsets change what Qt makes of the file.
        case chunkType("tRNS"):
        case chunkType("cHRM"):
        case chunkType("iCCP"):
        case chunkType("tEXt"):
        case chunkType("zTXt"):
        case chunkType("iTXt"):
        case chunkType("oFFs"):
            return std::nullopt;
        default:
            break; // times, background colours, significant bits, Exif, private chunks: unused
        }
    }
}

/// The zlib header of the pixel data: deflate with a 32 KiB window and no preset dictionary.
/// zlib honours a smaller declared window and ISA-L does not, so those are left to Qt.
bool plainZlibHeader(const std::vector<std::span<const uchar>>& data)
{
    std::array<uchar, 2> bytes{};
    std::size_t have = 0;
    for (const auto& span : data) {
        for (std::size_t i = 0; i < span.size() && have < bytes.size(); ++i)
            bytes[have++] = span[i];
        if (have == bytes.size())
            break;
    }
    return have == 2 && bytes[0] == 0x78 && !(bytes[1] & 0x20) && (bytes[0] * 256 + bytes[1]) % 31 == 0;
}

// ---- Unfiltering -------------------------------------------------------------------------------
//
// The filters add bytewise, so they can run on the image's own 32-bit pixels (0xAARRGGBB) once
// the file's bytes sit in their lanes. Without alpha, the alpha lane of every pixel holds 0xff
// and the file contributes 0 there: all five filters then keep it at 0xff, provided the pixels
// outside the image (left of the first, above the first row) are 0xff000000 as well.

/// One row of the file's bytes, unfiltered or not, moved into the image's pixel lanes (alpha 0
/// for RGB). May read up to 16 bytes past the row.
using ExpandRow = void (*)(const uchar* raw, quint32* out, int width);

template <int channels> quint32 filePixel(const uchar* p)
{
    if constexpr (channels == 3)
        return quint32(p[0]) << 16 | quint32(p[1]) << 8 | quint32(p[2]);
    else
        return quint32(p[3]) << 24 | quint32(p[0]) << 16 | quint32(p[1]) << 8 | quint32(p[2]);
}

template <int channels> void expandRowPlain(const uchar* raw, quint32* out, int width)
{
    for (int x = 0; x < width; ++x)
        out[x] = filePixel<channels>(raw + x * channels);
}

#if defined(__x86_64__)
// One shuffle moves four pixels; every x86-64 processor of the last fifteen years has it.
template <int channels>
__attribute__((target("ssse3"))) void expandRowShuffled(const uchar* raw, quint32* out, int width)
{
    const __m128i order = channels == 3 ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                        : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + x * channels));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(bytes, order));
    }
    for (; x < width; ++x)
        out[x] = filePixel<channels>(raw + x * channels);
}
#endif

ExpandRow expandRowFor(int channels)
{
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles)
        return channels == 3 ? expandRowShuffled<3> : expandRowShuffled<4>;
#endif
    return channels == 3 ? expandRowPlain<3> : expandRowPlain<4>;
}

quint32 addBytes(quint32 a, quint32 b)
{
    return ((a & 0x7f7f7f7fu) + (b & 0x7f7f7f7fu)) ^ ((a ^ b) & 0x80808080u);
}

quint32 averageBytes(quint32 a, quint32 b) // rounded down, as the Average filter wants
{
    return (a & b) + (((a ^ b) & 0xfefefefeu) >> 1);
}

void addRows(quint32* row, const quint32* above, int width)
{
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), sum);
    }
#endif
    for (; x < width; ++x)
        row[x] = addBytes(row[x], above[x]);
}

#if defined(__SSE2__)
/// Paeth: the pixel on the left is the only value carried from one pixel to the next, so it stays
/// widened to 16-bit lanes; an 8-bit add there wraps each lane's low byte and leaves the high one 0.
void paethRow(quint32* row, const quint32* above, int width, quint32 outside)
{
    const __m128i zero = _mm_setzero_si128();
    const auto widen = [&](quint32 pixel) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), zero); };
    const auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = widen(outside);
    __m128i c = a;
    for (int x = 0; x < width; ++x) {
        const __m128i b = widen(above[x]);
        const __m128i pa0 = _mm_sub_epi16(b, c); // p - a, where p = a + b - c
        const __m128i pb0 = _mm_sub_epi16(a, c); // p - b
        const __m128i pa = absolute(pa0);
        const __m128i pb = absolute(pb0);
        const __m128i pc = absolute(_mm_add_epi16(pa0, pb0));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i takeA = _mm_cmpeq_epi16(smallest, pa);
        const __m128i takeB = _mm_cmpeq_epi16(smallest, pb);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
        const __m128i nearest = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
        a = _mm_add_epi8(widen(row[x]), nearest);
        row[x] = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero)));
        c = b;
    }
}
#else
void paethRow(quint32* row, const quint32* above, int width, quint32 outside)
{
    quint32 left = outside, upLeft = outside;
    for (int x = 0; x < width; ++x) {
        const quint32 up = above[x];
        quint32 predicted = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = int(left >> shift & 0xff), b = int(up >> shift & 0xff),
                      c = int(upLeft >> shift & 0xff);
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            predicted |= quint32(pa <= pb && pa <= pc ? a : pb <= pc ? b : c) << shift;
        }
        row[x] = left = addBytes(row[x], predicted);
        upLeft = up;
    }
}
#endif

/// Undoes `filter` on a row already moved into the image's lanes, given the finished row above
/// it. False for an unknown filter.
bool unfilterRow(uchar filter, quint32* row, const quint32* above, int width, quint32 outside)
{
    switch (filter) {
    case 0:
        if (outside != 0)
            for (int x = 0; x < width; ++x)
                row[x] |= outside;
        return true;
    case 1: {
        quint32 left = outside;
        for (int x = 0; x < width; ++x)
            row[x] = left = addBytes(row[x], left);
        return true;
    }
    case 2:
        addRows(row, above, width);
        return true;
    case 3: {
        quint32 left = outside;
        for (int x = 0; x < width; ++x)
            row[x] = left = addBytes(row[x], averageBytes(left, above[x]));
        return true;
    }
    case 4:
        paethRow(row, above, width, outside);
        return true;
    default:
        return false;
    }
}

/// Inflates the pixel data and unfilters it row by row straight into `image`, through a buffer
/// of a few hundred kilobytes. False when the data is damaged, short, or longer than the image.
bool readPixels(const Layout& layout, QImage& image)
{
    const Header& header = layout.header;
    const int width = int(header.width);
    const std::size_t rowBytes = 1 + std::size_t(header.width) * std::size_t(header.channels);
    const quint64 expected = quint64(header.height) * rowBytes;
    const std::size_t batchRows = std::max<std::size_t>(2, (256 * 1024) / rowBytes);
    // One byte beyond the whole rows, so that inflate always has room to say the data goes on,
    // and slack for the row expansion's reads past the end.
    const std::size_t capacity = batchRows * rowBytes + 1;
    const auto buffer = std::make_unique_for_overwrite<uchar[]>(capacity + 16);
    const quint32 outside = header.channels == 3 ? 0xff000000u : 0u;
    const std::vector<quint32> aboveFirst(header.width, outside);
    const ExpandRow expand = expandRowFor(header.channels);

    uchar* const bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB; // checks the header and the Adler-32 of the pixels

    std::size_t nextSpan = 0, filled = 0;
    quint32 row = 0;
    for (;;) {
        if (state->avail_in == 0 && nextSpan < layout.data.size()) {
            const auto span = layout.data[nextSpan++];
            state->next_in = const_cast<uchar*>(span.data());
            state->avail_in = quint32(span.size());
            continue;
        }
        const quint32 inBefore = state->avail_in;
        state->next_out = buffer.get() + filled;
        state->avail_out = quint32(capacity - filled);
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->total_out > expected)
            return false;
        const std::size_t produced = std::size_t(state->next_out - (buffer.get() + filled));
        filled += produced;
        std::size_t used = 0;
        for (; filled - used >= rowBytes; used += rowBytes, ++row) {
            auto* out = reinterpret_cast<quint32*>(bits + qsizetype(row) * bytesPerLine);
            const auto* above =
                row == 0 ? aboveFirst.data()
                         : reinterpret_cast<const quint32*>(bits + qsizetype(row - 1) * bytesPerLine);
            const uchar* raw = buffer.get() + used;
            expand(raw + 1, out, width);
            if (!unfilterRow(raw[0], out, above, width, outside))
                return false;
        }
        if (used > 0) {
            std::memmove(buffer.get(), buffer.get() + used, filled - used);
            filled -= used;
        }
        if (state->block_state == ISAL_BLOCK_FINISH)
            break;
        const bool moved = produced > 0 || state->avail_in != inBefore;
        const bool moreInput = state->avail_in == 0 && nextSpan < layout.data.size();
        if (!moved && !moreInput)
            return false; // the data ends before the stream does
    }
    // Nothing may follow the stream, in its chunk or in later ones. ISA-L may have taken a few
    // bytes past the stream's end into its bit buffer.
    if (state->avail_in != 0 || state->read_in_length > 0 || row != header.height || filled != 0)
        return false;
    return std::all_of(layout.data.begin() + std::ptrdiff_t(nextSpan), layout.data.end(),
                       [](const auto& span) { return span.empty(); });
}

} // namespace

std::optional<QImage> decode(const uchar* data, std::size_t size, DecodeLimits limits)
{
    if (!data)
        return std::nullopt;
    const auto layout = readChunks(data, size, limits);
    if (!layout || !plainZlibHeader(layout->data))
        return std::nullopt;
    QImage image =
        ImageMemory::allocate(QSize(int(layout->header.width), int(layout->header.height)),
                              layout->header.channels == 3 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (image.isNull() || !readPixels(*layout, image))
        return std::nullopt;
    // What QImageReader attaches: the resolution in metres only, sRGB over gAMA, gAMA as the
    // sRGB primaries with that gamma. It converts no pixels.
    if (layout->phys && (*layout->phys)[2] == 1) {
        image.setDotsPerMeterX(int((*layout->phys)[0]));
        image.setDotsPerMeterY(int((*layout->phys)[1]));
    }
    if (layout->srgb)
        image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    else if (layout->gamma)
        image.setColorSpace(
            QColorSpace(QColorSpace::Primaries::SRgb, 1.0f / float(*layout->gamma / 100000.0)));
    return image;
}

} // namespace PngCodec
