#include "png/FrozenRaw.h"

#include "annotate/CanvasModel.h"
#include "annotate/ImageExport.h"
#include "png/FrozenImage.h"
#include "support/Pixels.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

/// The BGRX rows of a width × height picture whose pixels name their position, every unused byte
/// `unused` (or, when left out, one that varies too).
Bytes patternRows(int width, int height, std::optional<std::uint8_t> unused = std::nullopt)
{
    Bytes rows;
    rows.reserve(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rows.push_back(std::uint8_t(x * 7 + y));
            rows.push_back(std::uint8_t(y * 13));
            rows.push_back(std::uint8_t(x ^ y));
            rows.push_back(unused ? *unused : std::uint8_t(x * 3 + y * 5));
        }
    }
    return rows;
}

/// Four solid quadrants, the unused byte of every pixel `unused`.
constexpr int quadrantWidth = 64, quadrantHeight = 48;
const QRgb quadrantColors[4] = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 40, 220), qRgb(128, 128, 128)};

QRgb quadrantColor(int x, int y)
{
    return quadrantColors[(x >= quadrantWidth / 2 ? 1 : 0) + (y >= quadrantHeight / 2 ? 2 : 0)];
}

Bytes quadrantRows(std::uint8_t unused)
{
    Bytes rows;
    for (int y = 0; y < quadrantHeight; ++y) {
        for (int x = 0; x < quadrantWidth; ++x) {
            const QRgb c = quadrantColor(x, y);
            rows.insert(rows.end(),
                        {std::uint8_t(qBlue(c)), std::uint8_t(qGreen(c)), std::uint8_t(qRed(c)), unused});
        }
    }
    return rows;
}

/// The file the writer makes of rows, built by hand.
QByteArray rawFile(int width, int height, const Bytes& rows)
{
    return QByteArray::fromStdString(FrozenRaw::header(width, height)) +
           QByteArray(reinterpret_cast<const char*>(rows.data()), qsizetype(rows.size()));
}

/// A PAM header of "P7", `fields` and ENDHDR, with a comment that makes its length a multiple of
/// four, as the reader asks.
std::string pamHeader(const std::string& fields)
{
    const std::string start = "P7\n" + fields;
    const std::string end = "ENDHDR\n";
    const std::size_t padding = (8 - (start.size() + 2 + end.size()) % 4) % 4;
    return start + "#" + std::string(padding, ' ') + "\n" + end;
}

const std::string plainFields = "WIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n";

std::optional<FrozenRaw::Layout> parse(const std::string& header)
{
    return FrozenRaw::parseHeader(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

/// The line of /proc/self/maps whose range holds `address`: its permissions and file name.
struct MappingLine {
    std::string permissions;
    std::string path;
};

std::optional<MappingLine> mappingOf(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        char permissions[5] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &start, &end, permissions, &pathAt) < 3)
            continue;
        if (at >= start && at < end)
            return MappingLine{permissions, pathAt > 0 ? line.substr(std::size_t(pathAt)) : ""};
    }
    return std::nullopt;
}

/// The image's bytes, row by row, the unused bytes included.
Bytes bytesOf(const QImage& image)
{
    Bytes bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    return bytes;
}

class FrozenRawTest : public testing::Test {
protected:
    std::string path(const QString& name) const
    {
        return QFile::encodeName(dir.filePath(name)).toStdString();
    }

    std::string write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(bytes);
        return path(name);
    }

    /// Writes rows through the writer into a new file; its error text, empty on success.
    std::string writeWithWriter(const std::string& file, int width, int height, const Bytes& rows) const
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << file;
        FrozenRaw::Writer writer(fd, width, height);
        for (int y = 0; y < height; ++y)
            writer.addRow(rows.data() + std::size_t(y) * std::size_t(width) * 4);
        writer.finish();
        ::close(fd);
        return writer.error();
    }

    QTemporaryDir dir;
};

// ---- The header ----------------------------------------------------------------------------------

TEST(FrozenRawHeaderTest, IsOnePageAndReadsBack)
{
    const struct {
        int width;
        int height;
        bool valid;
    } cases[] = {
        {1, 1, true},   {5120, 2880, true}, {32768, 32768, true}, {0, 10, false},
        {10, 0, false}, {-1, 10, false},    {32769, 1, false},    {1, 32769, false},
    };
    for (const auto& c : cases) {
        const std::string header = FrozenRaw::header(c.width, c.height);
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height);
        if (!c.valid) {
            EXPECT_EQ(header, "") << name;
            continue;
        }
        ASSERT_EQ(header.size(), std::size_t(FrozenRaw::headerBytes)) << name;
        EXPECT_EQ(header.substr(0, 3), "P7\n") << name;
        EXPECT_EQ(header.substr(header.size() - 8), "\nENDHDR\n") << name;
        EXPECT_EQ(parse(header), (FrozenRaw::Layout{c.width, c.height, 4096})) << name;
    }
}

TEST(FrozenRawHeaderTest, TakesBgrxPamHeadersAsPamWritesThem)
{
    const FrozenRaw::Layout threeByTwo{3, 2, 0};
    const struct {
        std::string name;
        std::string header;
        bool taken;
    } cases[] = {
        {"plain", pamHeader(plainFields), true},
        {"another order", pamHeader("TUPLTYPE BGRX\nMAXVAL 255\nHEIGHT 2\nDEPTH 4\nWIDTH 3\n"), true},
        {"comments, blank lines and blanks around",
         pamHeader(
             "# made by hand\nWIDTH 3\n\n  HEIGHT\t2  \n#DEPTH 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE   BGRX\n"),
         true},
        {"no ENDHDR", "P7\n" + plainFields + "#   \n", false},
        {"ENDHDR without its newline", "P7\n" + plainFields + "#  \nENDHDR", false},
        {"not P7", "P6\n" + pamHeader(plainFields).substr(3), false},
        {"DEPTH 3", pamHeader("WIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"MAXVAL 65535", pamHeader("WIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE BGRX\n"), false},
        {"TUPLTYPE RGB_ALPHA", pamHeader("WIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"),
         false},
        {"no TUPLTYPE", pamHeader("WIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\n"), false},
        {"TUPLTYPE twice", pamHeader(plainFields + "TUPLTYPE BGRX\n"), false},
        {"WIDTH 0", pamHeader("WIDTH 0\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"WIDTH 40000", pamHeader("WIDTH 40000\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"HEIGHT 40000", pamHeader("WIDTH 3\nHEIGHT 40000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"WIDTH -3", pamHeader("WIDTH -3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"WIDTH 3x", pamHeader("WIDTH 3x\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"WIDTH of twenty digits",
         pamHeader("WIDTH 18446744073709551619\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"WIDTH twice", pamHeader(plainFields + "WIDTH 3\n"), false},
        {"no HEIGHT", pamHeader("WIDTH 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"an unknown keyword", pamHeader(plainFields + "COLORSPACE sRGB\n"), false},
        // Rows that start off a 4-byte boundary cannot be used where they lie.
        {"pixels at an odd offset", "P7\n" + plainFields + "#\nENDHDR\n", false},
        {"the end past 64 KiB", pamHeader(plainFields + "#" + std::string(70000, ' ') + "\n"), false},
    };
    for (const auto& c : cases) {
        const auto layout = parse(c.header);
        EXPECT_EQ(layout.has_value(), c.taken) << c.name;
        if (layout && c.taken) {
            EXPECT_EQ(layout->width, threeByTwo.width) << c.name;
            EXPECT_EQ(layout->height, threeByTwo.height) << c.name;
            EXPECT_EQ(layout->dataOffset, c.header.size()) << c.name;
        }
    }
    EXPECT_FALSE(FrozenRaw::parseHeader(nullptr, 0).has_value());
}

// ---- The writer ----------------------------------------------------------------------------------

TEST_F(FrozenRawTest, WriterWritesTheHeaderThenTheRowsOpaque)
{
    // One pixel; rows that fill the gathering buffer unevenly; a row of the widest image. The
    // rows come with unused bytes of every value and leave with 0xff.
    const struct {
        int width;
        int height;
    } cases[] = {{1, 1}, {1000, 70}, {32768, 3}};
    for (const auto& c : cases) {
        const Bytes rows = patternRows(c.width, c.height);
        const std::string file = path(QString("w%1.pam").arg(c.width));
        EXPECT_EQ(writeWithWriter(file, c.width, c.height, rows), "") << c.width;
        QFile written(QString::fromStdString(file));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == rawFile(c.width, c.height, patternRows(c.width, c.height, 0xff)))
            << c.width;
    }
}

TEST_F(FrozenRawTest, WriterSaysWhyItFailed)
{
    const Bytes row = patternRows(4, 1);
    const struct {
        std::string name;
        int width;
        int height;
        int rows;
        const char* target;
        std::string error;
    } cases[] = {
        {"width 0", 0, 2, 2, nullptr, "the image size 0 x 2 is outside 1 ... 32768"},
        {"height 32769", 4, 32769, 1, nullptr, "the image size 4 x 32769 is outside 1 ... 32768"},
        {"a row too many", 4, 2, 3, nullptr, "more rows than the image has"},
        {"a row missing", 4, 2, 1, nullptr, "rows missing"},
        {"a full disk", 4, 2, 2, "/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        const std::string target = c.target ? c.target : path("failed.pam");
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << c.name;
        FrozenRaw::Writer writer(fd, c.width, c.height);
        bool added = true;
        for (int y = 0; y < c.rows; ++y)
            added = writer.addRow(row.data()) && added;
        const bool finished = writer.finish();
        ::close(fd);
        EXPECT_FALSE(added && finished) << c.name;
        EXPECT_EQ(writer.error(), c.error) << c.name;
    }
}

// ---- Loading ---------------------------------------------------------------------------------------

TEST_F(FrozenRawTest, LoadsTheWrittenFileWhereItLies)
{
    const int width = 300, height = 200;
    const Bytes rows = patternRows(width, height, 0xff);
    const std::string file = path("shot.pam");
    ASSERT_EQ(writeWithWriter(file, width, height, patternRows(width, height, 0)), "");

    const auto loaders = {
        +[](const std::string& p) { return FrozenImage::loadFrozenImage(p); },
        +[](const std::string& p) {
            return FrozenImage::loadFrozenImages({p, p}).back();
        },
        +[](const std::string& p) { return FrozenImage::PendingImages({p}).take().front(); },
    };
    for (const auto& load : loaders) {
        const void* pixels = nullptr;
        {
            const std::optional<QImage> image = load(file);
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(image->size(), QSize(width, height));
            EXPECT_EQ(image->format(), QImage::Format_RGB32);
            EXPECT_EQ(image->bytesPerLine(), width * 4);
            EXPECT_EQ(bytesOf(*image), rows);
            EXPECT_EQ(image->pixel(299, 199),
                      qRgb((299 ^ 199) & 0xff, (199 * 13) & 0xff, (299 * 7 + 199) & 0xff));

            // No copy: the pixels are the file's, one page in, in a read-only shared mapping of it.
            pixels = image->constBits();
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pixels) % 4096, 0u);
            const auto mapping = mappingOf(pixels);
            ASSERT_TRUE(mapping.has_value());
            EXPECT_EQ(mapping->permissions, "r--s");
            EXPECT_EQ(mapping->path, file);
            const auto start = mappingOf(static_cast<const std::uint8_t*>(pixels) - 4096);
            ASSERT_TRUE(start.has_value());
            EXPECT_EQ(start->path, file);

            // Copies share it; writing to one copies that one only, and never the file.
            QImage written = *image;
            EXPECT_EQ(written.constBits(), pixels);
            written.setPixel(0, 0, qRgb(1, 2, 3));
            EXPECT_NE(written.constBits(), pixels);
            EXPECT_EQ(image->constBits(), pixels);
            EXPECT_EQ(bytesOf(*image), rows);
        }
        // The mapping goes with the last image.
        const auto after = mappingOf(pixels);
        EXPECT_TRUE(!after || after->path != file);
    }
}

TEST_F(FrozenRawTest, RefusesFilesThatAreNotWhole)
{
    const int width = 32, height = 16;
    const QByteArray whole = rawFile(width, height, patternRows(width, height));
    ASSERT_TRUE(FrozenImage::loadFrozenImage(write("whole.pam", whole)).has_value());
    const auto withHeader = [&](const std::string& fields) {
        return QByteArray::fromStdString(pamHeader(fields)) + whole.mid(FrozenRaw::headerBytes);
    };
    const struct {
        QString name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"trailing bytes.pam", whole + "more", true},
        {"short header.pam", withHeader("WIDTH 32\nHEIGHT 16\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n"), true},
        {"a byte short.pam", whole.left(whole.size() - 1), false},
        {"a row short.pam", whole.left(whole.size() - width * 4), false},
        {"header only.pam", whole.left(FrozenRaw::headerBytes), false},
        {"header cut.pam", whole.left(FrozenRaw::headerBytes / 2), false},
        {"magic only.pam", "P7\n", false},
        {"DEPTH 3.pam", withHeader("WIDTH 32\nHEIGHT 16\nDEPTH 3\nMAXVAL 255\nTUPLTYPE BGRX\n"), false},
        {"RGB_ALPHA.pam", withHeader("WIDTH 32\nHEIGHT 16\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"),
         false},
        {"MAXVAL 65535.pam", withHeader("WIDTH 32\nHEIGHT 16\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE BGRX\n"),
         false},
    };
    for (const auto& c : cases) {
        const auto image = FrozenImage::loadFrozenImage(write(c.name, c.bytes));
        EXPECT_EQ(image.has_value(), c.loads) << c.name.toStdString();
        if (image && c.loads) {
            EXPECT_EQ(image->pixel(31, 15), qRgb(31 ^ 15, (15 * 13) & 0xff, (31 * 7 + 15) & 0xff))
                << c.name.toStdString();
        }
        const auto fromBytes = FrozenImage::decodeFrozenBytes(c.bytes);
        EXPECT_EQ(fromBytes.has_value(), c.loads) << c.name.toStdString() << " from bytes";
    }
}

TEST_F(FrozenRawTest, RefusesSizesBeyondTheMemoryBudget)
{
    // 32768 × 32768 is 4 GiB of pixels: a sparse file holds them without a disk to match.
    const std::string file = path("huge.pam");
    const std::string header = FrozenRaw::header(32768, 32768);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(header.data(), 1, header.size(), out);
    std::fclose(out);
    ASSERT_EQ(::truncate(file.c_str(), off_t(header.size()) + (off_t(4) << 30)), 0);
    EXPECT_FALSE(FrozenImage::loadFrozenImage(file).has_value());
}

TEST_F(FrozenRawTest, ReadsAFifoFedByAWriter)
{
    const int width = 256, height = 300; // 300 KB: more than a pipe holds, so the writer waits for the reader
    const Bytes rows = patternRows(width, height, 0xff);
    const struct {
        std::string name;
        int rowsSent;
        bool loads;
    } cases[] = {{"whole", height, true}, {"cut short", height - 1, false}};
    for (const auto& c : cases) {
        const std::string fifo = path(QString::fromStdString(c.name));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << c.name;
        // The writing end is open before the loader looks: a FIFO without a writer reads as empty.
        const int holder = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0) << c.name;
        ASSERT_GE(fd, 0) << c.name;
        std::thread feeder([&] {
            FrozenRaw::Writer writer(fd, width, height);
            for (int y = 0; y < c.rowsSent; ++y)
                writer.addRow(rows.data() + std::size_t(y) * width * 4);
            writer.finish();
            ::close(fd);
        });
        const auto image = FrozenImage::loadFrozenImage(fifo);
        feeder.join();
        ::close(holder);
        EXPECT_EQ(image.has_value(), c.loads) << c.name;
        if (image && c.loads) {
            EXPECT_EQ(bytesOf(*image), rows) << c.name;
            EXPECT_EQ(image->format(), QImage::Format_RGB32) << c.name;
        }
    }
}

TEST(FrozenRawBytesTest, DecodesBytesInPlaceOrCopiedWhereTheyAreNotAligned)
{
    // Unused bytes of every value, as another writer may leave them: kept as they are.
    const int width = 40, height = 30;
    const Bytes rows = patternRows(width, height);
    const QByteArray file = rawFile(width, height, rows);
    const auto image = FrozenImage::decodeFrozenBytes(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(bytesOf(*image), rows);
    // The image lies on the bytes given, which it keeps.
    EXPECT_EQ(image->constBits(), reinterpret_cast<const uchar*>(file.constData()) + FrozenRaw::headerBytes);

    // One byte in: the rows no longer lie on a 4-byte boundary.
    QByteArray shifted(file.size() + 1, Qt::Uninitialized);
    std::memcpy(shifted.data() + 1, file.constData(), std::size_t(file.size()));
    const QByteArray offset = QByteArray::fromRawData(shifted.constData() + 1, file.size());
    const auto copied = FrozenImage::decodeFrozenBytes(offset);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(bytesOf(*copied), rows);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copied->constBits()) % 4, 0u);
}

// ---- What the overlay does with a raw frozen image ---------------------------------------------------

TEST_F(FrozenRawTest, ShotsAndTheCanvasKeepThePixelsWhereTheyLie)
{
    const std::string file = path("quadrants.pam");
    ASSERT_EQ(writeWithWriter(file, quadrantWidth, quadrantHeight, quadrantRows(0)), "");
    auto image = FrozenImage::loadFrozenImage(file);
    ASSERT_TRUE(image.has_value());
    const uchar* pixels = image->constBits();

    CanvasModel model({0, 0, 32, 24}, {Shot::fromImage({0, 0, 32, 24}, std::move(*image))});
    EXPECT_EQ(model.shots.front().scale, 2);
    EXPECT_EQ(model.shots.front().image.constBits(), pixels);
    Doc doc;
    doc.add(MosaicShape{{0, 0, 32, 24}});
    ASSERT_TRUE(ImageExport::renderPNG(model, doc, Rect{0, 0, 32, 24}, std::nullopt, std::nullopt));
    ASSERT_TRUE(ImageExport::renderImage(model, doc, Rect{4, 4, 20, 10}, std::nullopt, std::nullopt));
    EXPECT_EQ(model.shots.front().image.constBits(), pixels);
    const auto mapping = mappingOf(model.shots.front().image.constBits());
    ASSERT_TRUE(mapping.has_value());
    EXPECT_EQ(mapping->path, file);
}

/// The quadrants with unused bytes `unused`, loaded from a raw file: one the writer made of such
/// rows, or one that has them as they are.
QImage loadQuadrants(const QTemporaryDir& dir, std::uint8_t unused, bool throughWriter = false)
{
    const QString name = dir.filePath(QString("quadrants-%1-%2.pam").arg(unused).arg(throughWriter));
    const std::string path = QFile::encodeName(name).toStdString();
    const Bytes rows = quadrantRows(unused);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    if (throughWriter) {
        FrozenRaw::Writer writer(fd, quadrantWidth, quadrantHeight);
        for (int y = 0; y < quadrantHeight; ++y)
            writer.addRow(rows.data() + std::size_t(y) * quadrantWidth * 4);
        EXPECT_TRUE(writer.finish()) << writer.error();
    } else {
        const QByteArray bytes = rawFile(quadrantWidth, quadrantHeight, rows);
        EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    }
    ::close(fd);
    const auto image = FrozenImage::loadFrozenImage(path);
    EXPECT_TRUE(image.has_value());
    return image.value_or(QImage());
}

/// The centres of the quadrants, in image pixels.
const QPoint quadrantCentres[] = {{16, 12}, {48, 12}, {16, 36}, {48, 36}};

TEST_F(FrozenRawTest, UnusedBytesNeverShowThroughAnExport)
{
    // Whatever the unused bytes, the export is the file made from the opaque picture.
    const QImage reference = loadQuadrants(dir, 0xff);
    for (const std::uint8_t unused : {std::uint8_t(0x00), std::uint8_t(0x7f)}) {
        const QImage frozen = loadQuadrants(dir, unused);
        ASSERT_EQ(frozen.constScanLine(0)[3], unused);
        // A 1× display beside the frozen one decides the export's density where the selection's
        // centre lies on it.
        const Shot beside = Shot::fromImage({64, 0, 64, 48}, Pixels::solid(64, 48, Qt::white));
        const struct {
            std::string name;
            Rect shotRect; // the image's density: 1 or 2 pixels a point
            Rect selection;
            bool annotated;
        } cases[] = {
            {"as it is", {0, 0, 64, 48}, {0, 0, 64, 48}, false},
            {"scaled down smoothly", {0, 0, 32, 24}, {0, 0, 128, 48}, false},
            {"scaled up smoothly", {0, 0, 128, 96}, {0, 0, 128, 96}, false},
            {"off the pixel grid", {0, 0, 64, 48}, {0.5, 0.25, 40, 30}, false},
            {"under a translucent highlight", {0, 0, 64, 48}, {0, 0, 64, 48}, true},
        };
        for (const auto& c : cases) {
            const std::string name = c.name + ", unused byte " + std::to_string(unused);
            Doc doc;
            if (c.annotated)
                doc.add(StrokeShape{{{4, 4}, {60, 44}}, Color::rgba(1, 1, 0, 0.4), 12, true});
            const Rect canvas{0, 0, 128, 96};
            CanvasModel model(canvas, {beside, Shot::fromImage(c.shotRect, frozen)});
            CanvasModel opaque(canvas, {beside, Shot::fromImage(c.shotRect, reference)});
            const auto png = ImageExport::renderPNG(model, doc, c.selection, std::nullopt, std::nullopt);
            const auto expected =
                ImageExport::renderPNG(opaque, doc, c.selection, std::nullopt, std::nullopt);
            ASSERT_TRUE(png && expected) << name;
            EXPECT_TRUE(*png == *expected) << name;
            const auto image = ImageExport::renderImage(model, doc, c.selection, std::nullopt, std::nullopt);
            const auto expectedImage =
                ImageExport::renderImage(opaque, doc, c.selection, std::nullopt, std::nullopt);
            ASSERT_TRUE(image && expectedImage) << name;
            EXPECT_EQ(*image, *expectedImage) << name;
            // And that file is right.
            const QImage decoded = QImage::fromData(*png);
            if (c.selection == c.shotRect && !c.annotated) {
                for (const QPoint& p : quadrantCentres) {
                    const QPoint at = p * (decoded.width() / quadrantWidth);
                    EXPECT_EQ(decoded.pixel(at), quadrantColor(p.x(), p.y())) << name << " at " << p.x();
                }
            }
        }
    }
}

TEST_F(FrozenRawTest, UnusedBytesNeverShowThroughTheMosaic)
{
    const QImage reference = loadQuadrants(dir, 0xff);
    for (const std::uint8_t unused : {std::uint8_t(0x00), std::uint8_t(0x7f)}) {
        // 12-point blocks: a 2× shot of 32 × 24 points on a canvas of 4 × 2 blocks.
        const CanvasModel model({0, 0, 48, 24},
                                {Shot::fromImage({0, 0, 32, 24}, loadQuadrants(dir, unused))});
        const CanvasModel opaque({0, 0, 48, 24}, {Shot::fromImage({0, 0, 32, 24}, reference)});
        const auto grid = model.buildPixelated();
        ASSERT_TRUE(grid.has_value());
        EXPECT_EQ(*grid, *opaque.buildPixelated()) << int(unused);
        EXPECT_EQ(grid->pixel(0, 0), quadrantColors[0]) << int(unused);
        EXPECT_EQ(grid->pixel(1, 1), quadrantColors[3]) << int(unused);
        EXPECT_EQ(grid->pixel(3, 1), qRgb(0, 0, 0)) << int(unused); // no shot there
    }
}

// Qt paints a Format_RGB32 image onto one with alpha by copying its unused bytes into the alpha:
// only the writer's 0xff keeps X11's zeros from making the picture transparent there.
TEST_F(FrozenRawTest, WrittenFilesPaintOpaqueOnAnImageWithAlpha)
{
    for (const std::uint8_t unused : {std::uint8_t(0x00), std::uint8_t(0x7f)}) {
        const QImage frozen = loadQuadrants(dir, unused, true);
        ASSERT_EQ(frozen.constScanLine(0)[3], 0xff);
        const struct {
            std::string name;
            QRectF target;
            bool smooth;
        } cases[] = {
            {"as it is", {0, 0, 64, 48}, false},
            {"moved by a fraction", {0.5, 0.5, 64, 48}, true},
            {"scaled up, nearest", {0, 0, 128, 96}, false},
            {"scaled up, smooth", {0, 0, 128, 96}, true},
            {"scaled down, smooth", {0, 0, 32, 24}, true},
        };
        for (const auto& c : cases) {
            const std::string name = c.name + ", unused byte " + std::to_string(unused);
            QImage surface(128, 96, QImage::Format_ARGB32_Premultiplied);
            surface.fill(Qt::transparent);
            {
                QPainter painter(&surface);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, c.smooth);
                painter.drawImage(c.target, frozen);
            }
            const double s = c.target.width() / quadrantWidth;
            for (const QPoint& p : quadrantCentres) {
                const QPoint at(int(c.target.x() + p.x() * s), int(c.target.y() + p.y() * s));
                EXPECT_EQ(surface.pixel(at), quadrantColor(p.x(), p.y()))
                    << name << " at " << at.x() << "," << at.y() << ": " << std::hex << surface.pixel(at);
            }
        }
    }
}

} // namespace
