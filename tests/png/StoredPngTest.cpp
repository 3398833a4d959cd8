// StoredPngTest: the writer's stored setting: checksums, files that every reader opens pixel for
// pixel whatever their shape, and failures that say why.
#include "png/FrozenImage.h"
#include "png/PngCodec.h"

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

/// Every pixel names its position: red = x mod 256, green = y mod 256, blue = the high bits.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) << 4 | ((y >> 8) & 0x0f));
    }
    return image;
}

/// The stored setting, as mirrowen-capture writes its frozen images: checksums, and images that every reader
/// must open pixel for pixel whatever their shape.
TEST(StoredPngTest, ChecksumsMatchZlibsWhereverTheDataIsSplit)
{
    const auto bytes = [](std::string_view text) {
        return reinterpret_cast<const std::uint8_t*>(text.data());
    };
    EXPECT_EQ(PngCodec::crc32(0, bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(PngCodec::adler32(1, bytes("Wikipedia"), 9), 0x11E60398u);

    // Long runs of 0xff push Adler-32's sums to their largest before each reduction.
    std::vector<std::uint8_t> data(200000, 0xff);
    for (std::size_t i = 0; i < data.size(); i += 7)
        data[i] = std::uint8_t(i * 31);
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t adler = (b << 16) | a;
    const std::uint32_t crc = PngCodec::crc32(0, data.data(), data.size());
    EXPECT_EQ(PngCodec::adler32(1, data.data(), data.size()), adler);
    for (const std::size_t split : {std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17),
                                    std::size_t(5535), std::size_t(5536), std::size_t(99999)}) {
        EXPECT_EQ(
            PngCodec::crc32(PngCodec::crc32(0, data.data(), split), data.data() + split, data.size() - split),
            crc)
            << split;
        EXPECT_EQ(PngCodec::adler32(PngCodec::adler32(1, data.data(), split), data.data() + split,
                                    data.size() - split),
                  adler)
            << split;
    }
}

TEST(StoredPngTest, ImagesReadBackPixelForPixel)
{
    // A single pixel; rows longer than one stored deflate block (65535 bytes); data spread over
    // many IDAT chunks.
    const QSize sizes[] = {{1, 1}, {3, 7}, {21846, 3}, {300, 1000}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        const QImage image = pattern(size.width(), size.height()); // B, G, R, unused: the X11 layout
        const std::string path = dir.filePath("frozen.png").toStdString();
        std::remove(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        PngCodec::RowWriter writer(size.width(), size.height(), PngCodec::RowWriter::toDescriptor(fd));
        for (int y = 0; y < size.height(); ++y)
            EXPECT_TRUE(writer.addRow(image.constScanLine(y)));
        EXPECT_TRUE(writer.finish()) << writer.error();
        ::close(fd);

        QImageReader reader(QString::fromStdString(path));
        const QImage byQt = reader.read();
        EXPECT_EQ(byQt.convertToFormat(QImage::Format_RGB32), image) << reader.errorString().toStdString();
        // The overlay's own loader, with its faster decoder for the common layouts.
        const std::optional<QImage> byOverlay = FrozenImage::loadFrozenImage(path);
        ASSERT_TRUE(byOverlay);
        EXPECT_EQ(byOverlay->convertToFormat(QImage::Format_RGB32), image);
    }
}

TEST(StoredPngTest, MissingRowsExtraRowsAndFailedWritesAreErrors)
{
    const QImage row = pattern(4, 1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int fd = ::open(dir.filePath("short.png").toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    PngCodec::RowWriter missing(4, 2, PngCodec::RowWriter::toDescriptor(fd));
    EXPECT_TRUE(missing.addRow(row.constScanLine(0)));
    EXPECT_FALSE(missing.finish());
    EXPECT_EQ(missing.error(), "rows missing");
    PngCodec::RowWriter extra(4, 1, PngCodec::RowWriter::toDescriptor(fd));
    EXPECT_TRUE(extra.addRow(row.constScanLine(0)));
    EXPECT_FALSE(extra.addRow(row.constScanLine(0)));
    EXPECT_FALSE(extra.finish());
    ::close(fd);

    PngCodec::RowWriter unwritable(4, 1, PngCodec::RowWriter::toDescriptor(fd)); // closed: every write fails
    EXPECT_FALSE(unwritable.addRow(row.constScanLine(0)));
    EXPECT_FALSE(unwritable.finish());
    EXPECT_EQ(unwritable.error(), std::strerror(EBADF));
}

// The same setting for an image in memory: opaque and translucent pictures, with their
// resolution, read back by Qt exactly as they were.
TEST(StoredPngTest, ImagesInMemoryReadBackWithTheirAlphaAndResolution)
{
    QImage opaque = pattern(300, 40);
    opaque.setDotsPerMeterX(5669);
    opaque.setDotsPerMeterY(3780);
    QImage translucent =
        pattern(70000 / 4 + 3, 3).convertToFormat(QImage::Format_ARGB32); // rows over one block
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixel(x, y, (translucent.pixel(x, y) & 0xffffff) | uint((x * 7 + y) & 0xff) << 24);
    for (const QImage& image : {opaque, translucent}) {
        SCOPED_TRACE(std::to_string(image.width()) + " x " + std::to_string(image.height()));
        const std::optional<QByteArray> png = PngCodec::encode(image, PngCodec::Compression::stored);
        ASSERT_TRUE(png);
        // Stored: about as large as the pixels, never smaller.
        EXPECT_GT(png->size(), qsizetype(image.width()) * image.height() * (image.hasAlphaChannel() ? 4 : 3));
        const QImage read = QImage::fromData(*png, "PNG");
        ASSERT_EQ(read.format(), image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        EXPECT_EQ(read, image);
        EXPECT_EQ(read.dotsPerMeterX(), image.dotsPerMeterX());
        EXPECT_EQ(read.dotsPerMeterY(), image.dotsPerMeterY());
    }
}

} // namespace
