#include "png/PngCodec.h"

#include "support/PngBytes.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QtEndian>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- Building PNG files byte by byte -----------------------------------------------------------

QByteArray chunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc32(body));
}

const QByteArray signature = QByteArray::fromHex("89504e470d0a1a0a");

/// zlib's own stream of `bytes` (qCompress prefixes the length).
QByteArray zlibStream(const QByteArray& bytes, int level = 6)
{
    return qCompress(bytes, level).mid(4);
}

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/// Rows of file bytes (channels per pixel), each filtered with filterOf(row), as a PNG wants them.
QByteArray filtered(const std::vector<QByteArray>& rows, int channels,
                    const std::function<int(int)>& filterOf)
{
    QByteArray out;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const int filter = filterOf(int(y));
        const QByteArray& row = rows[y];
        const auto at = [&](const QByteArray& r, int i) { return i < 0 ? 0 : int(quint8(r[i])); };
        const QByteArray zero(row.size(), '\0');
        const QByteArray& up = y > 0 ? rows[y - 1] : zero;
        out += char(filter);
        for (int i = 0; i < row.size(); ++i) {
            const int a = at(row, i - channels), b = at(up, i), c = at(up, i - channels);
            const int predicted = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paeth(a, b, c)
                                                : 0;
            out += char((at(row, i) - predicted) & 0xff);
        }
    }
    return out;
}

/// Pixel bytes that differ everywhere, so that every filter has work to do.
std::vector<QByteArray> patternRows(int width, int height, int channels)
{
    std::vector<QByteArray> rows;
    for (int y = 0; y < height; ++y) {
        QByteArray row;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                row += char((x * 37 + y * 91 + c * 53 + (x * y) % 17) & 0xff);
        rows.push_back(row);
    }
    return rows;
}

QByteArray header(quint32 width, quint32 height, int colourType, int bitDepth = 8, int interlace = 0)
{
    QByteArray body = bigEndian32(width) + bigEndian32(height);
    body += char(bitDepth);
    body += char(colourType);
    body += char(0);
    body += char(0);
    body += char(interlace);
    return chunk("IHDR", body);
}

/// A whole file: the header, `before` chunks, the stream cut into IDATs of `idatSize` bytes
/// (0: one chunk), `after` chunks, the end chunk.
struct PngParts {
    QByteArray header;
    QByteArray before;
    QByteArray stream;
    int idatSize = 0;
    QByteArray after;
    QByteArray trailer;
};

QByteArray assemble(const PngParts& p)
{
    QByteArray out = signature + p.header + p.before;
    if (p.idatSize <= 0) {
        out += chunk("IDAT", p.stream);
    } else {
        for (qsizetype at = 0; at < p.stream.size(); at += p.idatSize)
            out += chunk("IDAT", p.stream.mid(at, p.idatSize));
    }
    return out + p.after + chunk("IEND", {}) + p.trailer;
}

/// The common case: an RGB (channels 3) or RGBA (4) file, filters cycling through all five.
PngParts plainParts(int width, int height, int channels)
{
    PngParts parts;
    parts.header = header(quint32(width), quint32(height), channels == 3 ? 2 : 6);
    parts.stream =
        zlibStream(filtered(patternRows(width, height, channels), channels, [](int y) { return y % 5; }));
    return parts;
}

QByteArray plainPng(int width, int height, int channels)
{
    return assemble(plainParts(width, height, channels));
}

/// What QImageReader alone makes of the bytes.
QImage qtRead(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

std::optional<QImage> fastRead(const QByteArray& bytes, PngCodec::DecodeLimits limits = {})
{
    return PngCodec::decode(reinterpret_cast<const uchar*>(bytes.constData()), std::size_t(bytes.size()),
                            limits);
}

/// The fast decoder's image is QImageReader's in every respect it can tell apart.
testing::AssertionResult sameAsQt(const QImage& fast, const QImage& qt)
{
    if (qt.isNull())
        return testing::AssertionFailure() << "Qt refuses what the fast decoder takes";
    if (fast.format() != qt.format())
        return testing::AssertionFailure() << "format " << fast.format() << ", Qt " << qt.format();
    if (fast != qt)
        return testing::AssertionFailure() << "pixels differ";
    if (fast.colorSpace() != qt.colorSpace())
        return testing::AssertionFailure() << "colour space differs";
    if (fast.dotsPerMeterX() != qt.dotsPerMeterX() || fast.dotsPerMeterY() != qt.dotsPerMeterY())
        return testing::AssertionFailure()
               << "resolution " << fast.dotsPerMeterX() << " x " << fast.dotsPerMeterY() << ", Qt "
               << qt.dotsPerMeterX() << " x " << qt.dotsPerMeterY();
    if (fast.offset() != qt.offset() || fast.textKeys() != qt.textKeys())
        return testing::AssertionFailure() << "offset or text differs";
    return testing::AssertionSuccess();
}

// ---- Decoding ----------------------------------------------------------------------------------

TEST(PngCodecTest, TakesWhatScreenshotsUseExactlyAsQtReadsIt)
{
    const auto withBefore = [](PngParts parts, const QByteArray& before) {
        parts.before = before;
        return assemble(parts);
    };
    PngParts split = plainParts(61, 17, 3);
    split.idatSize = 7;
    const PngParts rgba = plainParts(30, 9, 4);
    const QByteArray emptyIdats = signature + rgba.header + chunk("IDAT", {}) +
                                  chunk("IDAT", rgba.stream.left(5)) + chunk("IDAT", {}) +
                                  chunk("IDAT", rgba.stream.mid(5)) + chunk("IDAT", {}) + chunk("IEND", {});
    PngParts fastest = plainParts(20, 20, 3);
    fastest.stream = zlibStream(filtered(patternRows(20, 20, 3), 3, [](int y) { return y % 5; }), 1);
    PngParts stored = plainParts(33, 12, 3);
    stored.stream = zlibStream(filtered(patternRows(33, 12, 3), 3, [](int y) { return y % 5; }), 0);
    PngParts trailing = plainParts(8, 8, 3);
    trailing.trailer = "trailing garbage after the end";
    PngParts ignorable = plainParts(12, 10, 3);
    ignorable.before = chunk("tIME", QByteArray::fromHex("07e80102030405")) +
                       chunk("bKGD", QByteArray::fromHex("000100020003")) + chunk("prVt", "private");
    ignorable.after = chunk("tIME", QByteArray::fromHex("07e80102030405"));

    const struct {
        std::string name;
        QByteArray png;
    } cases[] = {
        {"RGB, every filter", plainPng(37, 23, 3)},
        {"RGBA, every filter", plainPng(37, 23, 4)},
        {"RGB 1 x 1", plainPng(1, 1, 3)},
        {"RGBA 1 x 1", plainPng(1, 1, 4)},
        {"RGB one wide row", plainPng(4099, 1, 3)},
        {"RGB one tall column", plainPng(1, 300, 3)},
        {"RGB width 2", plainPng(2, 7, 3)},
        {"RGB width 5", plainPng(5, 7, 3)},
        {"RGBA width 3", plainPng(3, 5, 4)},
        {"RGBA width 6", plainPng(6, 5, 4)},
        {"stream over many IDATs", assemble(split)},
        {"empty IDATs around the data", emptyIdats},
        {"stored blocks", assemble(stored)},
        {"zlib level 1", assemble(fastest)},
        {"bytes after IEND", assemble(trailing)},
        {"chunks Qt ignores", assemble(ignorable)},
        {"sRGB", withBefore(plainParts(9, 9, 3), chunk("sRGB", QByteArray(1, 0)))},
        {"sRGB with gAMA, sRGB wins", withBefore(plainParts(9, 9, 3), chunk("gAMA", bigEndian32(45000)) +
                                                                          chunk("sRGB", QByteArray(1, 3)))},
        {"gAMA 1/2.2", withBefore(plainParts(9, 9, 3), chunk("gAMA", bigEndian32(45455)))},
        {"gAMA 1.0", withBefore(plainParts(9, 9, 4), chunk("gAMA", bigEndian32(100000)))},
        {"gAMA at libpng's limits", withBefore(plainParts(9, 9, 3), chunk("gAMA", bigEndian32(16)))},
        {"pHYs in metres",
         withBefore(plainParts(9, 9, 3), chunk("pHYs", bigEndian32(2835) + bigEndian32(5000) + '\1'))},
        {"pHYs of no unit",
         withBefore(plainParts(9, 9, 3), chunk("pHYs", bigEndian32(2835) + bigEndian32(5000) + '\0'))},
        {"pHYs of zero",
         withBefore(plainParts(9, 9, 3), chunk("pHYs", bigEndian32(0) + bigEndian32(7) + '\1'))},
    };
    for (const auto& c : cases) {
        const auto fast = fastRead(c.png);
        ASSERT_TRUE(fast.has_value()) << c.name;
        EXPECT_TRUE(sameAsQt(*fast, qtRead(c.png))) << c.name;
    }
}

TEST(PngCodecTest, RgbaKeepsStraightAlpha)
{
    // One pixel: red 200, green 100, blue 50 at alpha 128, Qt's ARGB32, not premultiplied.
    const QByteArray pixel = QByteArray::fromHex("00c8643280");
    const QByteArray png = signature + header(1, 1, 6) + chunk("IDAT", zlibStream(pixel)) + chunk("IEND", {});
    const auto image = fastRead(png);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->format(), QImage::Format_ARGB32);
    EXPECT_EQ(image->pixel(0, 0), qRgba(200, 100, 50, 128));
}

TEST(PngCodecTest, LeavesEverythingElseToQt)
{
    const QByteArray good = plainPng(16, 8, 3);
    const PngParts parts = plainParts(16, 8, 3);
    const auto flipped = [&](qsizetype at) {
        QByteArray png = good;
        png[at] = char(png[at] ^ 0x10);
        return png;
    };
    const auto withChunks = [&](const QByteArray& before, const QByteArray& after = {}) {
        PngParts p = parts;
        p.before = before;
        p.after = after;
        return assemble(p);
    };
    const auto withStream = [&](const QByteArray& stream) {
        PngParts p = parts;
        p.stream = stream;
        return assemble(p);
    };
    const auto rows = [](int colourType, int bitDepth, int bytesPerRow, int interlace = 0) {
        QByteArray raw;
        for (int y = 0; y < 4; ++y)
            raw += QByteArray(1, '\0') + QByteArray(bytesPerRow, char(y * 40));
        return signature + header(4, 4, colourType, bitDepth, interlace) + chunk("IDAT", zlibStream(raw)) +
               chunk("IEND", {});
    };
    const QByteArray stream = parts.stream;
    QByteArray badAdler = stream;
    badAdler[badAdler.size() - 1] = char(badAdler[badAdler.size() - 1] ^ 1);
    QByteArray smallWindow = stream;
    smallWindow[0] = 0x58; // an 8 KiB window, with the check bits to match
    smallWindow[1] = char((31 - (0x58 * 256) % 31) % 31);
    QByteArray badFilter = filtered(patternRows(16, 8, 3), 3, [](int) { return 0; });
    badFilter[0] = 5;
    const QByteArray goodRaw = filtered(patternRows(16, 8, 3), 3, [](int) { return 1; });
    const QByteArray interrupted = signature + parts.header + chunk("IDAT", stream.left(10)) +
                                   chunk("tIME", QByteArray::fromHex("07e80102030405")) +
                                   chunk("IDAT", stream.mid(10)) + chunk("IEND", {});
    const qsizetype idatAt = good.indexOf("IDAT");

    const struct {
        std::string name;
        QByteArray png;
    } cases[] = {
        {"empty", {}},
        {"signature only", signature},
        {"not a PNG", "just some text, not an image"},
        {"truncated in the data", good.left(good.size() / 2)},
        {"no IEND", good.left(good.size() - 12)},
        {"bad CRC on IDAT", flipped(idatAt + 4 + 2)},
        {"bad CRC on IHDR", flipped(8 + 8 + 13)},
        {"bad CRC on an ancillary chunk",
         withChunks(chunk("tIME", QByteArray::fromHex("07e80102030405")).replace(10, 1, "\x11"))},
        {"bad Adler-32", withStream(badAdler)},
        {"stream cut short", withStream(stream.left(stream.size() - 9))},
        {"data after the stream inside IDAT", withStream(stream + "xx")},
        {"more rows than the image has", withStream(zlibStream(goodRaw + goodRaw.left(49)))},
        {"fewer rows", withStream(zlibStream(goodRaw.left(goodRaw.size() - 49)))},
        {"filter type 5", withStream(zlibStream(badFilter))},
        {"declared window below 32 KiB", withStream(smallWindow)},
        {"IDATs interrupted by another chunk", interrupted},
        {"first chunk is not IHDR", signature + chunk("tIME", "1234567") + good.mid(8)},
        {"unknown critical chunk", withChunks(chunk("CRIT", "x"))},
        {"palette chunk", withChunks(chunk("PLTE", QByteArray(6, '\1')))},
        {"chunk type with a digit", withChunks(chunk("ab1d", "x"))},
        {"ancillary chunk past libpng's 8 MB", withChunks(chunk("prVt", QByteArray(8000001, 'x')))},
        {"transparency colour", withChunks(chunk("tRNS", QByteArray::fromHex("000000250000")))},
        {"colour profile", withChunks(chunk("iCCP", QByteArray("p\0\0zz", 5)))},
        {"primaries", withChunks(chunk("cHRM", QByteArray(32, '\1')))},
        {"text", withChunks(chunk("tEXt", QByteArray("Title\0x", 7)))},
        {"text after the data", withChunks({}, chunk("tEXt", QByteArray("Title\0x", 7)))},
        {"offset", withChunks(chunk("oFFs", QByteArray(9, '\0')))},
        {"sRGB after the data", withChunks({}, chunk("sRGB", QByteArray(1, 0)))},
        {"sRGB twice", withChunks(chunk("sRGB", QByteArray(1, 0)) + chunk("sRGB", QByteArray(1, 0)))},
        {"sRGB intent 4", withChunks(chunk("sRGB", QByteArray(1, 4)))},
        {"gAMA 0", withChunks(chunk("gAMA", bigEndian32(0)))},
        {"gAMA beyond libpng's range", withChunks(chunk("gAMA", bigEndian32(625000001)))},
        {"pHYs of 8 bytes", withChunks(chunk("pHYs", QByteArray(8, '\1')))},
        {"IEND with data", signature + parts.header + chunk("IDAT", stream) + chunk("IEND", "x")},
        {"interlaced", rows(2, 8, 12, 1)},
        {"16-bit RGB", rows(2, 16, 24)},
        {"16-bit RGBA", rows(6, 16, 32)},
        {"grey", rows(0, 8, 4)},
        {"grey and alpha", rows(4, 8, 8)},
        {"palette", rows(3, 8, 4)},
        {"width 0", signature + header(0, 4, 2) + chunk("IDAT", zlibStream({})) + chunk("IEND", {})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fastRead(c.png).has_value()) << c.name;
    }
}

TEST(PngCodecTest, DeclinesImagesBeyondItsLimits)
{
    // Declared sizes only: the decoder must decline before it allocates anything.
    const auto declared = [](quint32 width, quint32 height) {
        return signature + header(width, height, 2) + chunk("IDAT", zlibStream(QByteArray(100, '\0'))) +
               chunk("IEND", {});
    };
    EXPECT_FALSE(fastRead(declared(100000, 100000)));
    EXPECT_FALSE(fastRead(declared(0x7fffffff, 1)));
    EXPECT_FALSE(fastRead(declared(32769, 1)));
    EXPECT_FALSE(fastRead(plainPng(64, 64, 3), {32768, 64 * 64 * 4 - 1}));
    EXPECT_FALSE(fastRead(plainPng(64, 64, 3), {63, qint64(1) << 30}));
    EXPECT_TRUE(fastRead(plainPng(64, 64, 3), {64, 64 * 64 * 4}));
}

// ---- Encoding ----------------------------------------------------------------------------------

/// The chunks of a PNG, with each one's CRC checked independently of the codec.
struct ChunkInfo {
    std::string type;
    QByteArray data;
    bool crcGood;
};

std::vector<ChunkInfo> chunksOf(const QByteArray& png)
{
    std::vector<ChunkInfo> chunks;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray body = png.mid(at + 4, 4 + qsizetype(length));
        const quint32 crc = qFromBigEndian<quint32>(png.constData() + at + 8 + length);
        chunks.push_back({body.left(4).toStdString(), body.mid(4), crc == crc32(body)});
        at += 12 + qsizetype(length);
    }
    return chunks;
}

QImage patternImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 0xff, (y * 5) & 0xff, (x * y) & 0xff, (x + 3 * y) & 0xff));
    return image.convertToFormat(format);
}

TEST(PngCodecTest, EncodesFilesEveryReaderOpensPixelIdentical)
{
    const struct {
        std::string name;
        QImage image;
        int colourType;
        QImage::Format readBack;
    } cases[] = {
        {"RGB32", patternImage(37, 23, QImage::Format_RGB32), 2, QImage::Format_RGB32},
        {"RGB32 1 x 1", patternImage(1, 1, QImage::Format_RGB32), 2, QImage::Format_RGB32},
        {"ARGB32", patternImage(37, 23, QImage::Format_ARGB32), 6, QImage::Format_ARGB32},
        {"premultiplied", patternImage(19, 4, QImage::Format_ARGB32_Premultiplied), 6, QImage::Format_ARGB32},
        {"RGB888", patternImage(9, 9, QImage::Format_RGB888), 2, QImage::Format_RGB32},
        {"grey", patternImage(9, 9, QImage::Format_Grayscale8), 2, QImage::Format_RGB32},
        // Large enough to be compressed in two bands joined by a sync flush.
        {"RGB32 split between threads", patternImage(1031, 777, QImage::Format_RGB32), 2,
         QImage::Format_RGB32},
        {"ARGB32 split between threads", patternImage(640, 1001, QImage::Format_ARGB32), 6,
         QImage::Format_ARGB32},
    };
    for (const auto& c : cases) {
        const auto png = PngCodec::encode(c.image);
        ASSERT_TRUE(png.has_value()) << c.name;
        const auto chunks = chunksOf(*png);
        ASSERT_GE(chunks.size(), 3u) << c.name;
        EXPECT_TRUE(png->startsWith(signature)) << c.name;
        EXPECT_EQ(chunks.front().type, "IHDR") << c.name;
        EXPECT_EQ(int(chunks.front().data[9]), c.colourType) << c.name;
        EXPECT_EQ(chunks.back().type, "IEND") << c.name;
        for (const ChunkInfo& info : chunks)
            EXPECT_TRUE(info.crcGood) << c.name << ": " << info.type;

        const QImage expected = c.image.convertToFormat(c.readBack);
        const QImage qt = qtRead(*png);
        EXPECT_EQ(qt.format(), c.readBack) << c.name;
        EXPECT_EQ(qt, expected) << c.name;
        // The fast decoder checks the Adler-32 that the bands' checksums were combined into.
        const auto fast = fastRead(*png);
        ASSERT_TRUE(fast.has_value()) << c.name;
        EXPECT_EQ(*fast, expected) << c.name;
    }
}

TEST(PngCodecTest, EncodingKeepsTheResolutionAndRefusesNullImages)
{
    QImage image = patternImage(8, 8, QImage::Format_RGB32);
    image.setDotsPerMeterX(5669);
    image.setDotsPerMeterY(2835);
    const auto png = PngCodec::encode(image);
    ASSERT_TRUE(png.has_value());
    const QImage read = qtRead(*png);
    EXPECT_EQ(read.dotsPerMeterX(), 5669);
    EXPECT_EQ(read.dotsPerMeterY(), 2835);
    EXPECT_FALSE(PngCodec::encode(QImage()).has_value());
}

} // namespace
