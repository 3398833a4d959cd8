#include "png/FrozenImage.h"

#include "annotate/CanvasModel.h"
#include "png/FrozenRaw.h"
#include "png/PngCodec.h"
#include "png/ReadBudget.h"
#include "support/PngBytes.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- Building image files in memory -----------------------------------------------------------

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc32(body));
}

/// A zlib stream of `count` zero bytes, cheap at any size: one fixed-Huffman block of a literal
/// followed by <length 258, distance 1> copies, 13 bits for every 258 bytes.
QByteArray zlibZeros(quint64 count)
{
    QByteArray out("\x78\x01", 2);
    quint64 buffer = 0;
    int held = 0;
    // Deflate packs from the least significant bit, Huffman codes with their first bit there.
    const auto bits = [&](quint32 value, int n) {
        buffer |= quint64(value) << held;
        for (held += n; held >= 8; held -= 8, buffer >>= 8)
            out.append(char(buffer & 0xff));
    };
    const quint32 literalZero = 0x0c; // code 00110000, reversed
    const quint32 copy258 = 0xa3;     // length code 11000101, reversed, then distance code 00000
    bits(0b11, 3);                    // last block, fixed Huffman codes
    quint64 left = count;
    if (left > 0) {
        bits(literalZero, 8);
        --left;
    }
    for (; left >= 258; left -= 258)
        bits(copy258, 13);
    for (; left > 0; --left)
        bits(literalZero, 8);
    bits(0, 7); // end of block
    if (held > 0)
        bits(0, 8 - held);
    // Adler-32 of zeros: the byte sum stays 1 and the second sum grows by one per byte.
    return out + bigEndian32(quint32(count % 65521u) << 16 | 1u);
}

struct PngLayout {
    quint8 bitDepth;
    quint8 colorType;
    quint8 bytesPerPixel;
};
constexpr PngLayout rgb8{8, 2, 3};
constexpr PngLayout rgba16{16, 6, 8};

/// A PNG of the given size that decodes to black, with `pixelData` as its IDAT (all of the
/// pixels when left out).
QByteArray blackPng(quint32 width, quint32 height, std::optional<QByteArray> pixelData = std::nullopt,
                    PngLayout layout = rgb8)
{
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += char(layout.bitDepth);
    header += char(layout.colorType);
    header += QByteArray(3, '\0'); // deflate, no filter set, no interlace
    const QByteArray data =
        pixelData ? *pixelData : zlibZeros(quint64(height) * (1 + quint64(width) * layout.bytesPerPixel));
    return QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
           pngChunk("IEND", {});
}

/// `png` with `chunk` put right after its header chunk.
QByteArray withChunkAfterHeader(const QByteArray& png, const QByteArray& chunk)
{
    return png.left(8 + 25) + chunk + png.mid(8 + 25);
}

/// Red on the left half, blue on the right, with a gradient so that the data does not compress
/// to nothing and a cut lands inside the pixel data.
QImage sampleImage(int width = 320, int height = 240)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int shade = (x * 7 + y * 13) % 40;
            image.setPixel(x, y,
                           x < width / 2 ? qRgb(215 + shade, shade, shade) : qRgb(shade, shade, 215 + shade));
        }
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

/// A two-frame GIF of 1 × 1 pixels: a green frame, then a red one.
const QByteArray twoFrameGif =
    QByteArray::fromHex("4749463839610100010080000000ff00ffffff"     // 1 × 1 screen, colours green and white
                        "2c0000000001000100000202440100"             // frame of global colour 0
                        "2c000000000100010080ff00000000000202440100" // own colours red and black
                        "3b");
/// Where the first frame of twoFrameGif ends.
constexpr qsizetype twoFrameGifFirstFrameEnd = 19 + 15;

/// An .ico file holding Qt's encodings of `first` and `second`, in that order.
QByteArray twoImageIco(const QImage& first, const QImage& second)
{
    const QByteArray a = encode(first, "ico");
    const QByteArray b = encode(second, "ico");
    // Each holds a 6-byte header, one 16-byte directory entry and the entry's data.
    QByteArray header = a.left(6);
    qToLittleEndian<quint16>(2, header.data() + 4);
    QByteArray entryA = a.mid(6, 16);
    QByteArray entryB = b.mid(6, 16);
    qToLittleEndian<quint32>(6 + 32, entryA.data() + 12);
    qToLittleEndian<quint32>(6 + 32 + quint32(a.size() - 22), entryB.data() + 12);
    return header + entryA + entryB + a.mid(22) + b.mid(22);
}

// ---- Reading -----------------------------------------------------------------------------------

/// What Qt alone makes of `bytes`, with none of the loader's guards.
QImage plainQtRead(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

/// Everything written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() : file(std::tmpfile())
    {
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        if (saved >= 0)
            finish();
        std::fclose(file);
    }
    std::string finish()
    {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            text.push_back(char(c));
        return text;
    }

private:
    std::FILE* file;
    int saved = -1;
};

bool near(QRgb pixel, QRgb expected)
{
    return std::abs(qRed(pixel) - qRed(expected)) < 48 && std::abs(qGreen(pixel) - qGreen(expected)) < 48 &&
           std::abs(qBlue(pixel) - qBlue(expected)) < 48;
}

class FrozenImageTest : public testing::Test {
protected:
    std::string write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(bytes);
        return QFile::encodeName(file.fileName()).toStdString();
    }

    QTemporaryDir dir;
};

// ---- Tests -------------------------------------------------------------------------------------

TEST_F(FrozenImageTest, LoadsEveryFormatQtReads)
{
    const QImage sample = sampleImage();
    struct Case {
        QString name;
        QByteArray bytes;
        QSize size;
        QPoint probe;
        QRgb expected;
    };
    const Case cases[] = {
        {"shot.png", encode(sample, "png"), {320, 240}, {40, 120}, qRgb(230, 20, 20)},
        {"shot.jpg", encode(sample, "jpg"), {320, 240}, {280, 120}, qRgb(20, 20, 230)},
        {"shot.bmp", encode(sample, "bmp"), {320, 240}, {280, 200}, qRgb(20, 20, 230)},
        {"shot.ico", encode(sampleImage(64, 64), "ico"), {64, 64}, {10, 10}, qRgb(230, 20, 20)},
        // The bytes decide, not the name.
        {"png-named.jpg", encode(sample, "png"), {320, 240}, {40, 120}, qRgb(230, 20, 20)},
        {"no-suffix", encode(sample, "jpg"), {320, 240}, {280, 120}, qRgb(20, 20, 230)},
    };
    for (const Case& c : cases) {
        const auto image = FrozenImage::loadFrozenImage(write(c.name, c.bytes));
        ASSERT_TRUE(image.has_value()) << c.name.toStdString();
        EXPECT_EQ(image->size(), c.size) << c.name.toStdString();
        EXPECT_TRUE(near(image->pixel(c.probe), c.expected))
            << c.name.toStdString() << ": " << std::hex << image->pixel(c.probe);
    }
}

TEST_F(FrozenImageTest, TakesTheFirstImageOfAFileWithSeveral)
{
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QImage large(32, 32, QImage::Format_ARGB32);
    large.fill(Qt::blue);
    struct Case {
        QString name;
        QByteArray bytes;
        QSize size;
        QRgb color;
    };
    const Case cases[] = {
        {"small-first.ico", twoImageIco(small, large), {16, 16}, qRgb(255, 0, 0)},
        {"large-first.ico", twoImageIco(large, small), {32, 32}, qRgb(0, 0, 255)},
        {"two-frames.gif", twoFrameGif, {1, 1}, qRgb(0, 255, 0)},
    };
    for (const Case& c : cases) {
        const auto image = FrozenImage::loadFrozenImage(write(c.name, c.bytes));
        ASSERT_TRUE(image.has_value()) << c.name.toStdString();
        EXPECT_EQ(image->size(), c.size) << c.name.toStdString();
        EXPECT_EQ(qRgb(qRed(image->pixel(0, 0)), qGreen(image->pixel(0, 0)), qBlue(image->pixel(0, 0))),
                  c.color)
            << c.name.toStdString();
    }
}

TEST_F(FrozenImageTest, PathsAreBytesRelativeToTheCurrentDirectory)
{
    const QByteArray png = encode(sampleImage(), "png");
    write("relative.png", png);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto relative = FrozenImage::loadFrozenImage("relative.png");
    const auto dotted = FrozenImage::loadFrozenImage("./relative.png");
    QDir::setCurrent(previous);
    EXPECT_TRUE(relative.has_value());
    EXPECT_TRUE(dotted.has_value());

    // A file name that is not UTF-8, as argv may carry it.
    const std::string raw = QFile::encodeName(dir.path()).toStdString() + "/shot-\xff\xfe.png";
    std::FILE* file = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(png.constData(), 1, std::size_t(png.size()), file);
    std::fclose(file);
    const auto image = FrozenImage::loadFrozenImage(raw);
    ::unlink(raw.c_str()); // QTemporaryDir cannot name it
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(320, 240));
}

TEST_F(FrozenImageTest, RefusesWhatIsNoImage)
{
    const std::string png = write("real.png", encode(sampleImage(), "png"));
    ASSERT_TRUE(FrozenImage::loadFrozenImage(png).has_value());
    const std::string cases[] = {
        QFile::encodeName(dir.filePath("missing.png")).toStdString(),
        QFile::encodeName(dir.path()).toStdString(),
        write("empty.png", {}),
        write("notes.png", "just some text, not an image\n"),
        write("header-only.png", QByteArray::fromHex("89504e470d0a1a0a")),
        "",
        png + std::string("\0.png", 5), // a NUL would cut the path short and open `png`
    };
    for (const std::string& path : cases)
        EXPECT_FALSE(FrozenImage::loadFrozenImage(path).has_value()) << path;
}

TEST_F(FrozenImageTest, RefusesTruncatedFiles)
{
    const QByteArray png = encode(sampleImage(), "png");
    const QByteArray jpeg = encode(sampleImage(), "jpg");
    ASSERT_TRUE(FrozenImage::loadFrozenImage(write("whole.png", png)).has_value());
    ASSERT_TRUE(FrozenImage::loadFrozenImage(write("whole.jpg", jpeg)).has_value());
    struct Case {
        QString name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"half.png", png.left(png.size() / 2)},        {"most.png", png.left(png.size() * 9 / 10)},
        {"no-end.png", png.left(png.size() - 12)},     {"half.jpg", jpeg.left(jpeg.size() / 2)},
        {"most.jpg", jpeg.left(jpeg.size() * 9 / 10)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(FrozenImage::loadFrozenImage(write(c.name, c.bytes)).has_value())
            << c.name.toStdString();

    // Qt alone hands back the cut JPEG as a whole image, grey where the data ran out.
    StderrCapture quiet;
    const QImage partial = plainQtRead(jpeg.left(jpeg.size() / 2));
    quiet.finish();
    ASSERT_FALSE(partial.isNull());
    EXPECT_EQ(partial.pixel(280, 235), qRgb(128, 128, 128));
}

TEST_F(FrozenImageTest, RefusesImagesBeyondTheLimits)
{
    QByteArray jpegHeader = encode(sampleImage(16, 16), "jpg");
    const qsizetype frame = jpegHeader.indexOf("\xff\xc0");
    ASSERT_GT(frame, 0);
    qToBigEndian<quint16>(30000, jpegHeader.data() + frame + 5);
    qToBigEndian<quint16>(30000, jpegHeader.data() + frame + 7);
    // 35 complete bytes: a 30000 × 30000 screen (3.6 GB decoded) with one 1 × 1 frame on it.
    QByteArray gifBomb = twoFrameGif.left(twoFrameGifFirstFrameEnd) + "\x3b";
    qToLittleEndian<quint16>(30000, gifBomb.data() + 6);
    qToLittleEndian<quint16>(30000, gifBomb.data() + 8);

    struct Case {
        QString name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"claims 100000 x 100000.png", blackPng(100000, 100000, zlibZeros(1000))},
        {"claims 30000 x 30000.png", blackPng(30000, 30000, zlibZeros(1000))},
        // Complete, 7 MB on disk, 1152 MB decoded at 8 bytes per pixel: only the budget stops it.
        {"12000 x 12000 at 16 bits.png", blackPng(12000, 12000, std::nullopt, rgba16)},
        {"32769 x 1.png", blackPng(32769, 1)},
        {"1 x 32769.png", blackPng(1, 32769)},
        {"claims 30000 x 30000.jpg", jpegHeader},
        {"screen 30000 x 30000.gif", gifBomb},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(FrozenImage::loadFrozenImage(write(c.name, c.bytes)).has_value())
            << c.name.toStdString();

    // Right at the side bound, and the bomb's screen at a size the budget allows.
    const auto wide = FrozenImage::loadFrozenImage(write("32768 x 1.png", blackPng(32768, 1)));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), QSize(32768, 1));
    qToLittleEndian<quint16>(300, gifBomb.data() + 6);
    qToLittleEndian<quint16>(200, gifBomb.data() + 8);
    const auto screen = FrozenImage::loadFrozenImage(write("screen 300 x 200.gif", gifBomb));
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->size(), QSize(300, 200));
}

// Decodes about 506 MB; takes a few seconds on a slow machine, most of it touching the memory.
TEST_F(FrozenImageTest, LoadsA2x8KDisplay)
{
    const auto image = FrozenImage::loadFrozenImage(write("8k.png", blackPng(15360, 8640)));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(15360, 8640));
    EXPECT_EQ(image->depth(), 32);
    EXPECT_EQ(image->pixel(15359, 8639), qRgb(0, 0, 0));
    EXPECT_EQ(Shot::fromImage({0, 0, 7680, 4320}, *image).scale, 2);
}

TEST_F(FrozenImageTest, KeepsStandardErrorQuiet)
{
    const QByteArray png = encode(sampleImage(), "png");
    const QByteArray jpeg = encode(sampleImage(), "jpg");
    QByteArray badTextCrc = withChunkAfterHeader(png, pngChunk("tEXt", QByteArray("Title\0x", 7)));
    badTextCrc[8 + 25 + 8 + 6] = 'y'; // the text changes after its CRC was taken
    struct Case {
        QString name;
        QByteArray bytes;
        bool loads;
    };
    const Case cases[] = {
        // libpng prints its fatal "Read Error" straight to stderr, past Qt.
        {"truncated.png", png.left(png.size() / 2), false},
        // The JPEG decoder complains through qWarning.
        {"truncated.jpg", jpeg.left(jpeg.size() / 2), false},
        // libpng's recoverable complaints come through Qt as info; the image is fine.
        {"bad-text-crc.png", badTextCrc, true},
        {"bad-srgb-intent.png", withChunkAfterHeader(png, pngChunk("sRGB", QByteArray(1, 9))), true},
        {"short-iccp.png", withChunkAfterHeader(png, pngChunk("iCCP", QByteArray("p\0\0zz", 5))), true},
        // Qt warns when its allocation limit refuses an image.
        {"bomb.png", blackPng(30000, 30000, zlibZeros(1000)), false},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.bytes);
        {
            StderrCapture plain;
            (void)plainQtRead(c.bytes);
            EXPECT_NE(plain.finish(), "") << c.name.toStdString() << " is expected to make Qt talk";
        }
        StderrCapture captured;
        const auto image = FrozenImage::loadFrozenImage(path);
        std::fputs("after\n", stderr);
        qWarning("still heard");
        const std::string text = captured.finish();
        EXPECT_EQ(image.has_value(), c.loads) << c.name.toStdString();
        // Standard error and Qt's own handler work again once the loader is done.
        EXPECT_EQ(text.substr(0, 6), "after\n") << c.name.toStdString() << ": " << text;
        EXPECT_NE(text.find("still heard"), std::string::npos) << c.name.toStdString() << ": " << text;
    }
}

std::vector<std::string> heard;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    heard.push_back(message.toStdString());
}

TEST_F(FrozenImageTest, LeavesProcessStateAsItFoundIt)
{
    const std::string truncated = write("truncated.jpg", encode(sampleImage(), "jpg").left(3000));
    const int originalLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(77);
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    heard.clear();
    EXPECT_FALSE(FrozenImage::loadFrozenImage(truncated).has_value());
    qWarning("mine");
    qInstallMessageHandler(before);
    EXPECT_EQ(heard, std::vector<std::string>{"mine"});
    EXPECT_EQ(QImageReader::allocationLimit(), 77);
    QImageReader::setAllocationLimit(originalLimit);
}

TEST_F(FrozenImageTest, DamageIsSeenWhateverTheLoggingRules)
{
    const std::string truncated = write("truncated.jpg", encode(sampleImage(), "jpg").left(3000));
    QLoggingCategory::setFilterRules("*=false");
    const auto image = FrozenImage::loadFrozenImage(truncated);
    QLoggingCategory::setFilterRules({});
    EXPECT_FALSE(image.has_value());
}

TEST_F(FrozenImageTest, FastAndQtPathsGiveTheSameImage)
{
    // The first two take the fast decoder, the others QImageReader: the caller cannot tell.
    QImage alpha = sampleImage().convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 4, qRgba(10, 20, 30, 40));
    QImage withSpace = sampleImage();
    withSpace.setColorSpace(QColorSpace::SRgb);
    const struct {
        QString name;
        QByteArray bytes;
        bool fast;
    } cases[] = {
        {"rgb.png", encode(sampleImage(), "png"), true},
        {"rgba.png", encode(alpha, "png"), true},
        {"with-text.png",
         withChunkAfterHeader(encode(withSpace, "png"), pngChunk("tEXt", QByteArray("Title\0x", 7))), false},
        {"grey.png", encode(sampleImage().convertToFormat(QImage::Format_Grayscale8), "png"), false},
    };
    for (const auto& c : cases) {
        const auto fast = PngCodec::decode(reinterpret_cast<const uchar*>(c.bytes.constData()),
                                           std::size_t(c.bytes.size()));
        EXPECT_EQ(fast.has_value(), c.fast) << c.name.toStdString();
        const auto loaded = FrozenImage::loadFrozenImage(write(c.name, c.bytes));
        ASSERT_TRUE(loaded.has_value()) << c.name.toStdString();
        const QImage qt = plainQtRead(c.bytes);
        EXPECT_EQ(loaded->format(), qt.format()) << c.name.toStdString();
        EXPECT_EQ(*loaded, qt) << c.name.toStdString();
        EXPECT_EQ(loaded->colorSpace(), qt.colorSpace()) << c.name.toStdString();
        EXPECT_EQ(loaded->dotsPerMeterX(), qt.dotsPerMeterX()) << c.name.toStdString();
    }
}

TEST_F(FrozenImageTest, LoadsSeveralInOrderAndStopsAtTheFirstFailure)
{
    const QByteArray png = encode(sampleImage(), "png");
    const std::string red = write("red.png", encode(sampleImage(64, 32), "png"));
    const std::string big = write("big.png", png);
    const std::string jpeg = write("shot.jpg", encode(sampleImage(), "jpg"));
    const std::string cut = write("cut.png", png.left(png.size() / 2));
    const std::string missing = QFile::encodeName(dir.filePath("missing.png")).toStdString();

    const auto sizes = [](const std::vector<std::optional<QImage>>& images) {
        std::vector<QSize> out;
        for (const auto& image : images)
            out.push_back(image ? image->size() : QSize());
        return out;
    };
    const struct {
        std::string name;
        std::vector<std::string> paths;
        std::vector<QSize> sizes;
    } cases[] = {
        {"none", {}, {}},
        {"all good, fast and fallback mixed", {red, jpeg, big}, {{64, 32}, {320, 240}, {320, 240}}},
        {"the same file twice", {big, big}, {{320, 240}, {320, 240}}},
        {"a missing file stops the rest", {red, missing, big}, {{64, 32}, {}, {}}},
        {"a damaged file stops the rest, even what decoded fast", {cut, red, jpeg}, {{}, {}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizes(FrozenImage::loadFrozenImages(c.paths)), c.sizes) << c.name;
}

/// A FIFO that sends `head` and then zeros for as long as anyone reads: how many bytes the loader
/// took from it, and what it made of them.
struct EndlessFeed {
    std::uint64_t taken = 0;
    bool loaded = false;
};

EndlessFeed feedForever(const std::string& fifo, const QByteArray& head,
                        const std::function<bool(const std::string&)>& load)
{
    EndlessFeed result;
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads keeps the FIFO open, so the writer can start first; what it has
    // not taken is what the loader did not.
    const int holder = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(holder, 0);
    EXPECT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::uint64_t written = 0;
    std::thread writer([&] {
        const QByteArray zeros(1 << 16, '\0');
        qsizetype headSent = 0;
        while (!stop.load()) {
            const QByteArray& from = headSent < head.size() ? head : zeros;
            const qsizetype at = headSent < head.size() ? headSent : 0;
            const ssize_t put = ::write(fd, from.constData() + at, std::size_t(from.size() - at));
            if (put > 0) {
                written += std::uint64_t(put);
                if (headSent < head.size())
                    headSent += put;
                continue;
            }
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, 20);
        }
    });
    result.loaded = load(fifo);
    stop.store(true);
    writer.join();
    int waiting = 0;
    EXPECT_EQ(::ioctl(holder, FIONREAD, &waiting), 0);
    result.taken = written - std::uint64_t(waiting);
    ::close(fd);
    ::close(holder);
    return result;
}

TEST_F(FrozenImageTest, AnEndlessStreamIsReadOnlyAsFarAsItsHeaderAllows)
{
    const QByteArray rawHeader = QByteArray::fromStdString(FrozenRaw::header(64, 48));
    const QByteArray pngHeader = blackPng(64, 48).left(33);
    const auto budgetOf = [](const QByteArray& head) {
        return ReadBudget::judgeHead(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                     std::size_t(head.size()))
            .bytes;
    };
    QByteArray jpegStart = encode(sampleImage(16, 16), "jpg").left(2);
    const struct {
        const char* name;
        QByteArray head;
        std::uint64_t taken;
        bool loads;
    } cases[] = {
        {"zeros: one head, no image", {}, ReadBudget::headBytes, false},
        {"text: one head, no image", QByteArray(70000, 'a'), ReadBudget::headBytes, false},
        {"a JPEG's signature, then zeros: the longer head, where no frame size comes", jpegStart,
         ReadBudget::longHeadBytes, false},
        {"a PNG header, then zeros: what 64 x 48 pixels can take, then refused", pngHeader,
         budgetOf(pngHeader), false},
        // The head is read whole even where the pixels end within it.
        {"a raw header, then zeros: its pixels and at most the rest of the head, black", rawHeader,
         std::max<std::uint64_t>(ReadBudget::headBytes, budgetOf(rawHeader)), true},
        {"a larger raw header, then zeros: its pixels exactly, black",
         QByteArray::fromStdString(FrozenRaw::header(640, 480)),
         budgetOf(QByteArray::fromStdString(FrozenRaw::header(640, 480))), true},
    };
    for (const auto& c : cases) {
        const std::string fifo = QFile::encodeName(dir.filePath(c.name)).toStdString();
        for (const bool asPin : {false, true}) {
            const EndlessFeed feed =
                feedForever(fifo + (asPin ? " pin" : ""), c.head, [&](const std::string& p) {
                    if (asPin) {
                        const auto bytes = FrozenImage::readImageFile(p);
                        return bytes && FrozenImage::decodeFrozenBytes(*bytes).has_value();
                    }
                    return FrozenImage::loadFrozenImage(p).has_value();
                });
            EXPECT_EQ(feed.taken, c.taken) << c.name << (asPin ? " (pin)" : "");
            EXPECT_EQ(feed.loaded, c.loads) << c.name << (asPin ? " (pin)" : "");
        }
    }
}

TEST_F(FrozenImageTest, AHugeFileIsJudgedByItsStart)
{
    // Sparse: 4 GB without a disk to match.
    const auto huge = [&](const QString& name, const QByteArray& start) {
        const std::string path = write(name, start);
        EXPECT_EQ(::truncate(path.c_str(), off_t(4) << 30), 0);
        return path;
    };
    EXPECT_FALSE(FrozenImage::loadFrozenImage(huge("zeros", {})).has_value());
    EXPECT_FALSE(FrozenImage::readImageFile(huge("zeros again", {})).has_value());
    // An image followed by gigabytes of anything is the image; what follows is never read.
    const auto image =
        FrozenImage::loadFrozenImage(huge("shot then zeros.png", encode(sampleImage(), "png")));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(320, 240));
    const auto jpeg = FrozenImage::loadFrozenImage(huge("shot then zeros.jpg", encode(sampleImage(), "jpg")));
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->size(), QSize(320, 240));
    EXPECT_FALSE(FrozenImage::loadFrozenImage("/dev/zero").has_value());
}

TEST(FrozenImageDecodeTest, DecodesFromAnOpenDevice)
{
    QBuffer buffer;
    buffer.setData(encode(sampleImage(), "png"));
    buffer.open(QIODevice::ReadOnly);
    const auto image = FrozenImage::decodeFrozenImage(buffer);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(320, 240));
}

} // namespace
