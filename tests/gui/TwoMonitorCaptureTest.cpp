// Two monitors side by side, the right one at twice the density: windows cover each display
// exactly, and a region on the dense display exports at its pixel density.
#include "support/XSession.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

class TwoMonitorCaptureTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options options;
        options.width = 3840;
        options.height = 1200;
        options.monitors = {"LEFT 1920/508x1080/286+0+0 screen", "RIGHT 1920/254x1200/159+1920+0 none"};
        session = new XSession(options);
        frozenDir = new QTemporaryDir;
        QImage left(1920, 1080, QImage::Format_RGB32);
        left.fill(QColor(200, 30, 30));
        left.save(frozenDir->filePath("left.png"));
        // The dense display: 960 x 600 points in 1920 x 1200 pixels, a 2-pixel checker in green.
        QImage right(1920, 1200, QImage::Format_RGB32);
        for (int y = 0; y < 1200; ++y)
            for (int x = 0; x < 1920; ++x)
                right.setPixelColor(x, y, (x + y) % 2 ? QColor(20, 220, 20) : QColor(20, 120, 20));
        right.save(frozenDir->filePath("right.png"));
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
    }

    static XSession* session;
    static QTemporaryDir* frozenDir;
    QTemporaryDir outDir;
};

XSession* TwoMonitorCaptureTest::session = nullptr;
QTemporaryDir* TwoMonitorCaptureTest::frozenDir = nullptr;

/// Starts a capture of both displays, the right one at scale 2, and waits for its windows.
std::unique_ptr<BackgroundProcess> startCapture(XSession& session, const QTemporaryDir& frozen,
                                                const std::string& out)
{
    ProcessOptions options = session.options();
    options.env.push_back({"QT_SCREEN_SCALE_FACTORS", "LEFT=1;RIGHT=2"});
    options.unset.erase(std::remove(options.unset.begin(), options.unset.end(), "QT_SCREEN_SCALE_FACTORS"),
                        options.unset.end());
    auto capture = std::make_unique<BackgroundProcess>(
        MIRROWEN_SHOT_BIN,
        std::vector<std::string>{"--out", out, "--canvas", "0,0,2880,1080", "--shot",
                                 "0,0,1920,1080=" + frozen.filePath("left.png").toStdString(), "--shot",
                                 "1920,0,960,600=" + frozen.filePath("right.png").toStdString()},
        options);
    EXPECT_TRUE(XSession::waitFor([&] { return session.visibleWindows("MirrowenShot").size() == 2; }, 15000));
    // Both windows painted: the screen behind is black.
    EXPECT_TRUE(session.waitForPixel(
        1910, 10, [](const QColor& c) { return c.red() > 40; }, 15000));
    EXPECT_TRUE(session.waitForPixel(
        1930, 1190, [](const QColor& c) { return c.green() > 40; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
    return capture;
}

TEST_F(TwoMonitorCaptureTest, RegionOnTheDenseDisplayExportsAtItsDensity)
{
    const std::string out = outDir.filePath("out.png").toStdString();
    session->xdotool({"mousemove", "2400", "600"});
    auto capture = startCapture(*session, *frozenDir, out);

    // Each window covers its monitor in device pixels: dimmed red on the left, green on the right.
    const QImage screen = session->screenshot();
    ASSERT_EQ(screen.size(), QSize(3840, 1200));
    EXPECT_GT(screen.pixelColor(1910, 10).red(), 80);
    EXPECT_LT(screen.pixelColor(1910, 10).green(), 40);
    EXPECT_GT(screen.pixelColor(1930, 1190).green(), 40);
    EXPECT_LT(screen.pixelColor(1930, 1190).red(), 40);

    // Drag from canvas point (2020, 100) to (2220, 250): device pixels double from x = 1920 on.
    session->xdotool({"mousemove", "2120", "200", "mousedown", "1"});
    session->xdotool({"mousemove", "2320", "350"});
    session->xdotool({"mousemove", "2520", "500", "mouseup", "1"});
    session->screenshot().save("/tmp/mirrowen-gui-two-monitors.png");
    session->xdotool({"key", "Return"});
    const ProcessResult r = capture->wait(15000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage image(QString::fromStdString(out));
    ASSERT_EQ(image.size(), QSize(400, 300)); // 200 x 150 points at scale 2
    // The checker survives pixel for pixel: neighbours differ.
    EXPECT_NE(image.pixelColor(10, 10).green(), image.pixelColor(11, 10).green());
}

TEST_F(TwoMonitorCaptureTest, TextTypedOnTheOtherDisplayReachesItsField)
{
    // The capture starts with the pointer (and the keyboard) on the left display; the text is
    // typed into a field on the right one.
    const std::string out = outDir.filePath("out.png").toStdString();
    session->xdotool({"mousemove", "500", "500"});
    auto capture = startCapture(*session, *frozenDir, out);
    session->xdotool({"mousemove", "2000", "100", "mousedown", "1"});
    session->xdotool({"mousemove", "2600", "400"});
    session->xdotool({"mousemove", "3200", "700", "mouseup", "1"});
    session->xdotool({"key", "t"});
    session->xdotool({"mousemove", "2100", "200", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"type", "--delay", "20", "MMMM"});
    session->xdotool({"key", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"key", "Return"});
    const ProcessResult r = capture->wait(15000);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage image(QString::fromStdString(out));
    ASSERT_EQ(image.size(), QSize(1200, 600)); // 600 x 300 points at scale 2
    int redPixels = 0;                         // red glyphs on a green checker, from (100, 100) in the export
    for (int y = 100; y < 150; ++y)
        for (int x = 100; x < 250; ++x) {
            const QColor c = image.pixelColor(x, y);
            redPixels += c.red() > 200 && c.green() < 100;
        }
    EXPECT_GT(redPixels, 100);
}

} // namespace
