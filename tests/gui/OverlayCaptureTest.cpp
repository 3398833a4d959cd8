// A capture driven with the mouse and keyboard on a real X server, as a person would: the
// exit code, the PNG at --out and the overlay windows are checked afterwards.
#include "gui/XSession.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

/// A frozen screen whose every pixel tells where it is: red = x mod 256, green = y mod 256,
/// blue = the high bits of both.
QColor patternAt(int x, int y)
{
    return QColor(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) << 4 | ((y >> 8) & 0x0f));
}

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = patternAt(x, y).rgb();
    }
    return image;
}

class OverlayCaptureTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new XSession({});
        frozenDir = new QTemporaryDir;
        pattern(1920, 1080).save(frozenDir->filePath("frozen.png"));
    }
    static void TearDownTestSuite()
    {
        delete session;
        delete frozenDir;
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(session && session->ok()) << "no X session";
        ASSERT_TRUE(outDir.isValid());
        session->xdotool({"mousemove", "960", "540"});
    }

    std::string outPath() const { return outDir.filePath("out.png").toStdString(); }

    /// Starts a capture of the one 1920 x 1080 display and waits until its window shows.
    std::unique_ptr<BackgroundProcess> startCapture(const std::string& mode = "region")
    {
        auto capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_SHOT_BIN,
            std::vector<std::string>{"--out", outPath(), "--canvas", "0,0,1920,1080", "--shot",
                                     "0,0,1920,1080=" + frozenDir->filePath("frozen.png").toStdString(),
                                     "--mode", mode},
            session->options());
        const bool shown =
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000);
        EXPECT_TRUE(shown) << "the overlay window never showed";
        // Painted: the screen behind is black, the frozen pattern there is not.
        EXPECT_TRUE(session->waitForPixel(
            200, 200, [](const QColor& c) { return c.red() > 40; }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
        return capture;
    }

    void drag(int x0, int y0, int x1, int y1)
    {
        session->xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
        session->xdotool({"mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)});
        session->xdotool({"mousemove", std::to_string(x1), std::to_string(y1)});
        session->xdotool({"mouseup", "1"});
    }

    ProcessResult finish(BackgroundProcess& capture)
    {
        const ProcessResult result = capture.wait(15000);
        EXPECT_FALSE(result.timedOut) << "the capture did not end";
        EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
        return result;
    }

    static XSession* session;
    static QTemporaryDir* frozenDir;
    QTemporaryDir outDir;
};

XSession* OverlayCaptureTest::session = nullptr;
QTemporaryDir* OverlayCaptureTest::frozenDir = nullptr;

TEST_F(OverlayCaptureTest, DraggedRegionAndReturnWriteThatRegion)
{
    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->screenshot().save("/tmp/mirrowen-gui-region.png");
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const QImage out(QString::fromStdString(outPath()));
    ASSERT_EQ(out.size(), QSize(400, 250));
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 249), QPoint(399, 249), QPoint(123, 77)})
        EXPECT_EQ(out.pixelColor(p), patternAt(300 + p.x(), 200 + p.y())) << p.x() << "," << p.y();
}

TEST_F(OverlayCaptureTest, ClickPicksTheWholeDisplay)
{
    auto capture = startCapture("window");
    session->xdotool({"mousemove", "500", "500", "click", "1"});
    session->xdotool({"key", "KP_Enter"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage out(QString::fromStdString(outPath()));
    ASSERT_EQ(out.size(), QSize(1920, 1080));
    EXPECT_EQ(out.pixelColor(1919, 1079), patternAt(1919, 1079));
}

TEST_F(OverlayCaptureTest, RectangleAndArrowAnnotationsAreInTheExport)
{
    auto capture = startCapture();
    drag(200, 200, 800, 600);
    session->xdotool({"key", "r"});
    drag(300, 300, 500, 400); // a red rectangle, width 4, inside (300, 300)-(500, 400)
    session->xdotool({"key", "a", "key", "5"});
    drag(600, 300, 700, 500); // a blue arrow
    session->screenshot().save("/tmp/mirrowen-gui-annotations.png");
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage out(QString::fromStdString(outPath()));
    ASSERT_EQ(out.size(), QSize(600, 400));
    const QColor red = QColor::fromRgbF(0.98f, 0.2f, 0.24f);
    const QColor edge = out.pixelColor(300 - 200 + 1, 350 - 200); // inside the 4-point stroke
    EXPECT_NEAR(edge.red(), red.red(), 6);
    EXPECT_NEAR(edge.green(), red.green(), 6);
    EXPECT_EQ(out.pixelColor(400 - 200, 350 - 200), patternAt(400, 350)); // the inside is untouched
    const QColor shaft = out.pixelColor(650 - 200, 400 - 200);            // halfway along the arrow
    EXPECT_GT(shaft.blue(), 200);
    EXPECT_LT(shaft.red(), 100);
}

TEST_F(OverlayCaptureTest, EscapeClearsTheSelectionThenCancels)
{
    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(capture->running()) << "the first Escape only clears the selection";
    session->xdotool({"key", "Escape"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
}

TEST_F(OverlayCaptureTest, RightPressWithoutSelectionCancels)
{
    auto capture = startCapture();
    session->xdotool({"click", "3"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10);
}

TEST_F(OverlayCaptureTest, TypedTextIsCommittedIntoTheExport)
{
    auto capture = startCapture();
    drag(100, 100, 900, 500);
    session->xdotool({"key", "t"});
    session->xdotool({"mousemove", "200", "200", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"type", "--delay", "20", "Hello"});
    session->xdotool({"key", "Return"}); // commits the text
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->screenshot().save("/tmp/mirrowen-gui-text.png");
    session->xdotool({"key", "Return"}); // finishes the capture
    const ProcessResult r = finish(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage out(QString::fromStdString(outPath()));
    ASSERT_EQ(out.size(), QSize(800, 400));
    // Red text of size 20 starts at (200, 200): some pixels of its first glyph are red.
    int redPixels = 0;
    for (int y = 100; y < 125; ++y)
        for (int x = 100; x < 160; ++x) {
            const QColor c = out.pixelColor(x, y);
            redPixels += c.red() > 200 && c.green() < 100 && c.blue() < 100;
        }
    EXPECT_GT(redPixels, 20);
}

} // namespace
