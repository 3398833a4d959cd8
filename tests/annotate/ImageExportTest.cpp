#include "annotate/ImageExport.h"

#include "annotate/Paint.h"
#include "apps/shot/SelfCheck.h"
#include "support/Pixels.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Pixels::near;

/// A shot of a given scale without pixels: enough for the size rule.
Shot scaledShot(Rect rect, double scale)
{
    return Shot{rect, QImage(), scale};
}

TEST(ImageExportTest, PixelSizeOfASelection)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A 1× display and a 2× display to its right.
    const CanvasModel twoDisplays({0, 0, 1824, 768},
                                  {scaledShot({0, 0, 800, 600}, 1), scaledShot({800, 0, 1024, 768}, 2)});
    const CanvasModel wide({0, 0, 20001, 100}, {scaledShot({0, 0, 20001, 100}, 1.5)});
    const CanvasModel noShots({0, 0, 100, 100}, {});
    const struct {
        std::string name;
        const CanvasModel& model;
        Rect selection;
        std::optional<QSize> size;
    } cases[] = {
        {"fractional width rounds half away", twoDisplays, {900, 100, 300.25, 200}, QSize(601, 400)},
        {"1× display", twoDisplays, {100, 100, 300.5, 200.4}, QSize(301, 200)},
        {"partly off the canvas: only what lies on it", twoDisplays, {-100, -50, 300, 200}, QSize(200, 150)},
        {"spanning, centre on the 2× display", twoDisplays, {700, 100, 300, 100}, QSize(600, 200)},
        {"spanning, centre on the 1× display", twoDisplays, {500, 100, 350, 100}, QSize(350, 100)},
        {"centre in the gap below the 1× display: the first shot",
         twoDisplays,
         {0, 600, 1000, 100},
         QSize(1000, 100)},
        {"negative size is normalised", twoDisplays, {200, 200, -100, -50}, QSize(100, 50)},
        {"off the canvas", twoDisplays, {2000, 100, 50, 50}, std::nullopt},
        {"touching the canvas edge only", twoDisplays, {1824, 100, 50, 50}, std::nullopt},
        {"0.6 points high after clipping, though 1.2 pixels",
         twoDisplays,
         {900, 767.4, 100, 10},
         std::nullopt},
        {"exactly one point", twoDisplays, {10, 10, 1, 1}, QSize(1, 1)},
        {"null selection", twoDisplays, Rect::null(), std::nullopt},
        {"NaN selection", twoDisplays, {0, 0, nan, 10}, std::nullopt},
        {"exactly 30000 pixels wide", wide, {0, 0, 20000, 10}, QSize(30000, 15)},
        {"30001 pixels wide", wide, {0, 0, 20000.4, 10}, std::nullopt},
        {"no shots: scale 2", noShots, {10, 10, 20.25, 30}, QSize(41, 60)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageExport::exportPixelSize(c.model, c.selection), c.size) << c.name;
}

/// The image of PNG bytes, null when they are no PNG.
QImage decodePNG(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

TEST(ImageExportTest, CopiesTheFrozenPixelsAndEncodesAValidPNG)
{
    // A 2× display whose pixels name their position: at the same scale the copy is pixel for pixel.
    const QImage frozen = Pixels::positionImage(400, 200);
    CanvasModel model({0, 0, 200, 100}, {Shot::fromImage({0, 0, 200, 100}, frozen)});
    const auto png = ImageExport::renderPNG(model, Doc{}, Rect{10, 20, 30, 15}, std::nullopt, std::nullopt);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png->at(8 + 8 + 9), 2) << "an RGB file: every pixel is opaque";
    const QImage decoded = decodePNG(*png);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(60, 30));
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    EXPECT_EQ(decoded, frozen.copy(20, 40, 60, 30));
}

TEST(ImageExportTest, ASelectionBetweenDevicePixelsCopiesExactlyThosePixels)
{
    // The selection a drag between two device pixels makes on a dense display: its edges are
    // fractional points (thirds at 150 %, halves at 200 %) that lie on pixel boundaries, so the
    // export is those pixels, each copied unblended.
    const QImage frozen = Pixels::positionImage(1920, 1080);
    const struct {
        std::string name;
        double scale;
        QPoint from, to; // device pixels, as pressed and released
    } cases[] = {
        {"100 %", 1, {601, 401}, {1201, 801}},
        {"150 %, odd start", 1.5, {601, 401}, {1201, 801}},
        {"200 %, odd start", 2, {601, 401}, {1201, 801}},
        {"150 %, odd sizes", 1.5, {602, 403}, {1203, 806}},
        {"200 %, odd sizes", 2, {3, 5}, {604, 406}},
        {"150 %, drawn up and to the left", 1.5, {1202, 805}, {599, 400}},
        {"150 %, ending on the display's edge", 1.5, {1319, 679}, {1920, 1080}},
        {"200 %, the smallest region", 2, {1917, 1077}, {1919, 1079}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasModel model({0, 0, 1920 / c.scale, 1080 / c.scale},
                          {Shot::fromImage({0, 0, 1920 / c.scale, 1080 / c.scale}, frozen)});
        const Point a{c.from.x() / c.scale, c.from.y() / c.scale}, b{c.to.x() / c.scale, c.to.y() / c.scale};
        const Rect selection{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x),
                             std::abs(b.y - a.y)};
        const QRect pixels(std::min(c.from.x(), c.to.x()), std::min(c.from.y(), c.to.y()),
                           std::abs(c.to.x() - c.from.x()), std::abs(c.to.y() - c.from.y()));
        EXPECT_EQ(ImageExport::exportPixelSize(model, selection), pixels.size());
        const auto image = ImageExport::renderImage(model, Doc{}, selection, std::nullopt, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_TRUE(*image == frozen.copy(pixels))
            << "top-left pixel from " << Pixels::describe(Pixels::at(*image, 0, 0)) << ", expected "
            << Pixels::describe(Pixels::positionColor(pixels.x(), pixels.y()));
    }

    // The same region at 150 % written with three decimals: the origin and the size, each
    // rounded on its own, still give the pixels (601, 401) to (1201, 801).
    CanvasModel model({0, 0, 1280, 720}, {Shot::fromImage({0, 0, 1280, 720}, frozen)});
    const auto image = ImageExport::renderImage(model, Doc{}, Rect{400.667, 267.333, 400, 266.667},
                                                std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_TRUE(*image == frozen.copy(601, 401, 600, 400));
}

TEST(ImageExportTest, ReusedBitmapNeverLeaksIntoTheNextExport)
{
    // The same size twice, then another: each PNG shows only its own selection, and the bytes
    // handed out earlier stay as they were.
    CanvasModel model({0, 0, 200, 100},
                      {Shot::fromImage({0, 0, 100, 100}, Pixels::solid(100, 100, Qt::red)),
                       Shot::fromImage({100, 0, 100, 100}, Pixels::solid(100, 100, Qt::blue))});
    Doc marked;
    marked.add(RectShape{{20, 20, 40, 40}, Color::rgba(0, 1, 0), 10});
    const auto first =
        ImageExport::renderPNG(model, marked, Rect{0, 0, 100, 100}, std::nullopt, std::nullopt);
    ASSERT_TRUE(first);
    const QByteArray firstCopy = *first;
    const auto second =
        ImageExport::renderPNG(model, Doc{}, Rect{100, 0, 100, 100}, std::nullopt, std::nullopt);
    const auto third =
        ImageExport::renderPNG(model, Doc{}, Rect{150, 0, 50, 100}, std::nullopt, std::nullopt);
    ASSERT_TRUE(second);
    ASSERT_TRUE(third);
    EXPECT_EQ(*first, firstCopy);

    const QImage a = decodePNG(*first), b = decodePNG(*second), c = decodePNG(*third);
    EXPECT_TRUE(near(Pixels::at(a, 20, 40), Qt::green, 0));
    EXPECT_TRUE(near(Pixels::at(a, 90, 90), Qt::red, 0));
    EXPECT_EQ(b, Pixels::solid(100, 100, Qt::blue).convertToFormat(QImage::Format_RGB32))
        << "no trace of the first";
    EXPECT_EQ(c.size(), QSize(50, 100));
    EXPECT_TRUE(near(Pixels::at(c, 0, 0), Qt::blue, 0));
}

TEST(ImageExportTest, NoShotMeansOpaqueBlack)
{
    // The right half of the canvas lies in no shot; everything is opaque.
    CanvasModel model({0, 0, 200, 100},
                      {Shot::fromImage({0, 0, 100, 100}, Pixels::solid(100, 100, Qt::red))});
    const auto image =
        ImageExport::renderImage(model, Doc{}, Rect{50, 0, 100, 100}, std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(100, 100));
    EXPECT_TRUE(near(Pixels::at(*image, 49, 50), Qt::red, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 50, 50), Qt::black, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 99, 99), Qt::black, 0));
}

TEST(ImageExportTest, ShotsOfAnotherDensityAreResampled)
{
    // Selection across a 1× red display and a 2× blue one, centred on the 2× one: exported at 2.
    CanvasModel model({0, 0, 300, 100},
                      {Shot::fromImage({0, 0, 100, 100}, Pixels::solid(100, 100, Qt::red)),
                       Shot::fromImage({100, 0, 200, 100}, Pixels::solid(400, 200, Qt::blue))});
    const auto image =
        ImageExport::renderImage(model, Doc{}, Rect{80, 0, 60, 50}, std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(120, 100));
    EXPECT_TRUE(near(Pixels::at(*image, 10, 50), Qt::red));
    EXPECT_TRUE(near(Pixels::at(*image, 37, 50), Qt::red));
    EXPECT_TRUE(near(Pixels::at(*image, 42, 50), Qt::blue));
    EXPECT_TRUE(near(Pixels::at(*image, 119, 99), Qt::blue));
}

TEST(ImageExportTest, CompletionImageStaysInsideItsRectangle)
{
    // A picked window's completion, larger than the selection, drawn over a blue display.
    CanvasModel model({0, 0, 200, 100},
                      {Shot::fromImage({0, 0, 200, 100}, Pixels::solid(200, 100, Qt::blue))});
    const QImage green = Pixels::solid(150, 120, Qt::green);
    const Rect completionRect{30, -10, 150, 60};
    const Rect selection{20, 10, 100, 80};

    const auto image = ImageExport::renderImage(model, Doc{}, selection, green, completionRect);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(100, 80));
    // Canvas (x, y) is pixel (x - 20, y - 10).
    EXPECT_TRUE(near(Pixels::at(*image, 9, 20), Qt::blue, 0));  // x 29: left of the window
    EXPECT_TRUE(near(Pixels::at(*image, 10, 0), Qt::green, 0)); // its top is above the selection
    EXPECT_TRUE(near(Pixels::at(*image, 99, 39), Qt::green, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 50, 40), Qt::blue, 0)); // y 50: below the window
    EXPECT_TRUE(near(Pixels::at(*image, 50, 79), Qt::blue, 0));

    // One without the other is ignored.
    const QImage blueOnly = *ImageExport::renderImage(model, Doc{}, selection, std::nullopt, std::nullopt);
    EXPECT_EQ(ImageExport::renderImage(model, Doc{}, selection, green, std::nullopt), blueOnly);
    EXPECT_EQ(ImageExport::renderImage(model, Doc{}, selection, std::nullopt, completionRect), blueOnly);
}

TEST(ImageExportTest, AnnotationsLandAtScaledPositions)
{
    CanvasModel model({0, 0, 200, 100},
                      {Shot::fromImage({0, 0, 200, 100}, Pixels::solid(400, 200, Qt::white))});
    const Color red = Color::rgba(0.98, 0.2, 0.24);
    Doc doc;
    doc.add(RectShape{{20, 20, 40, 30}, red, 4});
    doc.add(TextShape{{80, 20}, "T", red, 30});
    doc.add(RectShape{{5, 5, 20, 20}, red, 8});
    doc.undo(); // the redo stack is never drawn

    const auto image =
        ImageExport::renderImage(model, doc, Rect{10, 10, 150, 80}, std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(300, 160));
    // Canvas (x, y) is pixel (2 (x - 10), 2 (y - 10)): the outline spans pixels 20 ... 100 across,
    // 8 pixels wide.
    const QColor ink = Paint::toQt(red);
    EXPECT_TRUE(near(Pixels::at(*image, 20, 50), ink));
    EXPECT_TRUE(near(Pixels::at(*image, 27, 50), ink));
    EXPECT_TRUE(near(Pixels::at(*image, 19, 50), Qt::white));
    EXPECT_TRUE(near(Pixels::at(*image, 28, 50), Qt::white));
    EXPECT_TRUE(near(Pixels::at(*image, 99, 79), ink));
    EXPECT_TRUE(near(Pixels::at(*image, 100, 80), Qt::white));
    EXPECT_TRUE(near(Pixels::at(*image, 0, 0), Qt::white)) << "the undone shape is not drawn";

    // The text, upright and twice its size: "T"'s bar lies at the top of its ink, the stem below.
    const Paint::TextLayout layout = Paint::layoutText("T", 30, QFont::DemiBold);
    const int left = 2 * (80 - 10), top = 2 * (20 - 10);
    int firstRow = -1, lastRow = -1;
    std::vector<int> widths;
    for (int y = top; y < top + int(2 * layout.size.height); ++y) {
        int width = 0;
        for (int x = left; x < left + int(2 * layout.size.width); ++x)
            width += Pixels::close(Pixels::at(*image, x, y), ink);
        if (width > 0) {
            firstRow = firstRow < 0 ? y : firstRow;
            lastRow = y;
        }
        widths.push_back(width);
    }
    ASSERT_GE(firstRow, 0) << "no text";
    EXPECT_GT(lastRow - firstRow, 30) << "cap height of about 21 points, 42 pixels";
    EXPECT_GT(widths[firstRow - top + 1], 2 * widths[lastRow - top - 3]) << "bar on top";
}

TEST(ImageExportTest, MosaicBlocksAreAlignedToTheCanvasNotTheSelection)
{
    CanvasModel model({0, 0, 96, 48}, {Shot::fromImage({0, 0, 96, 48}, Pixels::positionImage(192, 96))});
    Doc doc;
    doc.add(MosaicShape{{0, 0, 96, 48}});
    // The selection starts 5 points into the first block: blocks are 24 pixels wide, the first
    // one cut to 14.
    const auto image = ImageExport::renderImage(model, doc, Rect{5, 5, 60, 30}, std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_TRUE(model.pixelatedTried);
    const QColor first = Pixels::positionColor(12, 12); // block (0, 0)'s centre at 2×
    const QColor second = Pixels::positionColor(36, 12);
    EXPECT_TRUE(near(Pixels::at(*image, 0, 0), first, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 13, 13), first, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 14, 0), second, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 37, 13), second, 0));
    EXPECT_TRUE(near(Pixels::at(*image, 38, 0), Pixels::positionColor(60, 12), 0));
    EXPECT_TRUE(near(Pixels::at(*image, 0, 14), Pixels::positionColor(12, 36), 0));
}

// The file is painted a strip of rows at a time on two threads; what it holds is exactly the
// bitmap painted whole: shots of two densities, every kind of annotation (mosaic included), a
// completion image, across many strips.
TEST(ImageExportTest, TheFileIsTheBitmapPaintedWhole)
{
    CanvasModel model({0, 0, 1200, 800}, {SelfCheck::syntheticShot({0, 0, 600, 800}, 2),
                                          SelfCheck::syntheticShot({600, 0, 600, 800}, 1.5)});
    Doc doc;
    SelfCheck::seedDemo(doc, {100, 90, 620, 420});
    doc.add(MosaicShape{{300, 500, 400, 160}});
    doc.add(StrokeShape{{{20, 20}, {1100, 780}, {40, 760}}, Color::rgba(1, 0, 0), 8, false});
    QImage completion(300, 200, QImage::Format_RGB32);
    completion.fill(Qt::green);
    const Rect completionRect{500, 300, 150, 100};
    const Rect selection{3.5, 1.25, 1190, 797};

    const auto whole = ImageExport::renderImage(model, doc, selection, completion, completionRect);
    const auto png = ImageExport::renderPNG(model, doc, selection, completion, completionRect);
    ASSERT_TRUE(whole && png);
    QImage read = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(read.size(), whole->size());
    ASSERT_GT(read.height(), 4 * 256) << "not enough rows for several strips per thread";
    int differing = 0;
    for (int y = 0; y < read.height(); ++y)
        for (int x = 0; x < read.width(); ++x)
            differing += (read.pixel(x, y) & 0xffffff) != (whole->pixel(x, y) & 0xffffff);
    EXPECT_EQ(differing, 0);
}

// The strips of a file are painted on several threads at once; texts on all of them are laid out
// at the same time, many more than the layout cache keeps. (Where a strip's edge cuts a glyph,
// its antialiased edge may come out a few levels apart from the whole paint's.)
TEST(ImageExportTest, TextsOnEveryStripExportAsPaintedWhole)
{
    CanvasModel model({0, 0, 800, 2400}, {SelfCheck::syntheticShot({0, 0, 800, 2400}, 1)});
    Doc doc;
    for (int i = 0; i < 900; ++i)
        doc.add(TextShape{{double(20 + (i * 37) % 700), double(5 + i * 2.6)},
                          "标注 " + std::to_string(i),
                          Color::rgba(1, 0, 0),
                          14});
    const Rect selection{0, 0, 800, 2400};

    const auto whole = ImageExport::renderImage(model, doc, selection, std::nullopt, std::nullopt);
    const auto png = ImageExport::renderPNG(model, doc, selection, std::nullopt, std::nullopt);
    ASSERT_TRUE(whole && png);
    const QImage read = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(read.size(), whole->size());
    int differing = 0;
    for (int y = 0; y < read.height(); ++y)
        for (int x = 0; x < read.width(); ++x)
            differing += !near(read.pixelColor(x, y), whole->pixelColor(x, y), 6);
    EXPECT_EQ(differing, 0);
}

TEST(ImageExportTest, RefusedSelectionsGiveNothing)
{
    CanvasModel model({0, 0, 100, 100},
                      {Shot::fromImage({0, 0, 100, 100}, Pixels::solid(100, 100, Qt::red))});
    const Doc doc;
    EXPECT_FALSE(ImageExport::renderPNG(model, doc, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(ImageExport::renderPNG(model, doc, Rect{200, 200, 10, 10}, std::nullopt, std::nullopt));
    EXPECT_FALSE(ImageExport::renderPNG(model, doc, Rect{10, 10, 0.5, 10}, std::nullopt, std::nullopt));
    EXPECT_FALSE(ImageExport::renderImage(model, doc, Rect{10, 10, 10, 0.9}, std::nullopt, std::nullopt));
}

} // namespace
