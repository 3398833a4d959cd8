// A capture driven with the mouse and keyboard on a real X server, as a person would: the
// exit code, the PNG at --out and the overlay windows are checked afterwards.
#include "annotate/Draw2D.h"
#include "support/CaptureFixture.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

class OverlayCaptureTest : public CaptureFixture {
protected:
    /// Selects (100, 100)–(900, 500), opens a text field at (200, 200) and types text into it.
    static void typeIntoANewField(const std::string& text)
    {
        drag(100, 100, 900, 500);
        session->xdotool({"key", "t"});
        session->xdotool({"mousemove", "200", "200", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session->xdotool({"type", "--delay", "20", text});
    }

    /// The capture's end: its exit, and no overlay window left behind.
    static ProcessResult finishCapture(BackgroundProcess& capture)
    {
        const ProcessResult result = finish(capture);
        EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
        return result;
    }
};

TEST_F(OverlayCaptureTest, DraggedRegionAndReturnWriteThatRegion)
{
    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->screenshot().save("/tmp/mirrowen-gui-region.png");
    session->xdotool({"key", "Return"});
    const ProcessResult r = finishCapture(*capture);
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
    const ProcessResult r = finishCapture(*capture);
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
    const ProcessResult r = finishCapture(*capture);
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
    const ProcessResult r = finishCapture(*capture);
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
}

TEST_F(OverlayCaptureTest, RightPressWithoutSelectionCancels)
{
    auto capture = startCapture();
    session->xdotool({"click", "3"});
    const ProcessResult r = finishCapture(*capture);
    EXPECT_EQ(r.exitCode, 10);
}

TEST_F(OverlayCaptureTest, TypedTextIsCommittedIntoTheExport)
{
    auto capture = startCapture();
    typeIntoANewField("Hello");
    session->xdotool({"key", "Return"}); // commits the text
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"key", "Return"}); // finishes the capture
    const ProcessResult r = finishCapture(*capture);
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

/// The columns of an image's band of rows that hold red text pixels.
std::vector<int> redColumns(const QImage& image, int top, int bottom)
{
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x)
        for (int y = top; y < bottom; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 100 && c.blue() < 100) {
                columns.push_back(x);
                break;
            }
        }
    return columns;
}

// The right press reaches the overlay's view while the field has the keyboard: it clears the
// selection, and the field stays open with what was typed so far.
TEST_F(OverlayCaptureTest, RightPressWhileTypingKeepsTheFieldAndItsText)
{
    auto capture = startCapture();
    typeIntoANewField("Hello");
    session->xdotool({"mousemove", "700", "420", "click", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(capture->running()) << "the right press only clears the selection";
    session->xdotool({"type", "--delay", "20", " World"});
    session->xdotool({"key", "Return"}); // commits the text
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->screenshot().save("/tmp/mirrowen-gui-text-right-press.png");
    session->xdotool({"key", "Return"}); // no selection: the whole display
    const ProcessResult r = finishCapture(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage out(QString::fromStdString(outPath()));
    ASSERT_EQ(out.size(), QSize(1920, 1080));

    // One text at (200, 200) as wide as both parts, the first part's start included.
    const std::vector<int> columns = redColumns(out, 196, 230);
    ASSERT_FALSE(columns.empty()) << "no text in the export";
    const double first = Draw2D::measure("Hello", 20, QFont::DemiBold).width;
    const double whole = Draw2D::measure("Hello World", 20, QFont::DemiBold).width;
    EXPECT_NEAR(columns.front(), 200, 4);
    EXPECT_GT(columns.back(), 200 + first + 20) << "the text after the right press is missing";
    EXPECT_NEAR(columns.back(), 200 + whole, 6);
}

} // namespace
