// 长截图 on real windows under the window managers people run: a GTK 3 scrolled window of a
// tall picture whose every row differs (with and without fixed bars above and below it),
// selected, opened with L, scrolled by the wheel or by Space, and finished with Return or
// Ctrl+C; the long image must be the picture's rows, each once, the bars once in place.
#include "support/GtkWindows.h"
#include "support/ScrollingPicture.h"
#include "support/XSession.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace ScrollingPicture;

struct Layout {
    const char* name;
    int header;
    int footer;
};

struct Variant {
    XSession::WindowManager manager;
    Layout layout;
};

std::string variantName(const testing::TestParamInfo<Variant>& info)
{
    return std::string(XSession::name(info.param.manager)) + "_" + info.param.layout.name;
}

class ScrollingCaptureTest : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        XSession::Options options;
        options.width = 1280;
        options.height = 800;
        options.manager = GetParam().manager;
        session = std::make_unique<XSession>(options);
        ASSERT_TRUE(session->ok()) << "no X session with " << XSession::name(options.manager);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (HasFailure()) {
            dir.setAutoRemove(false);
            session->screenshot().save(dir.filePath("screen-at-failure.png"));
            std::cerr << "files kept in " << dir.path().toStdString() << "\n";
        }
        if (capture)
            capture->stop();
        if (window)
            window->stop();
    }

    int header() const { return GetParam().layout.header; }
    int footer() const { return GetParam().layout.footer; }
    int selectionHeight() const { return header() + viewHeight + footer(); }

    /// The scrolled window with a picture `height` rows tall, shown.
    void startWindow(int height)
    {
        picture = tallPicture(height);
        const QString file = dir.filePath("picture.png");
        ASSERT_TRUE(picture.save(file));
        std::vector<std::string> arguments{MIRROWEN_TEST_DATA "/scroll_window.py",
                                           std::to_string(windowX),
                                           std::to_string(windowY),
                                           std::to_string(viewWidth),
                                           std::to_string(viewHeight),
                                           file.toStdString()};
        if (header())
            arguments.insert(arguments.end(), {"--header", std::to_string(header())});
        if (footer())
            arguments.insert(arguments.end(), {"--footer", std::to_string(footer())});
        window =
            std::make_unique<BackgroundProcess>("/usr/bin/python3", arguments, gtkWindowOptions(*session));
        // Shown where asked, with the picture's first row at the top of the view.
        const QColor first = picture.pixelColor(10, 0);
        ASSERT_TRUE(session->waitForPixel(
            windowX + 10, windowY + header(), [&](const QColor& c) { return c == first; }, 20000))
            << "the scrolled window never showed at its place";
    }

    /// Drags the selection over the window's scrolled area and bars; the pointer ends in it.
    void selectWindowArea()
    {
        const int x1 = windowX + viewWidth;
        const int y1 = windowY + selectionHeight();
        session->xdotool({"mousemove", std::to_string(windowX), std::to_string(windowY), "mousedown", "1"});
        session->xdotool(
            {"mousemove", std::to_string((windowX + x1) / 2), std::to_string((windowY + y1) / 2)});
        session->xdotool({"mousemove", std::to_string(x1), std::to_string(y1), "mouseup", "1"});
        session->xdotool({"mousemove", std::to_string(windowX + viewWidth / 2),
                          std::to_string(windowY + selectionHeight() / 2)});
    }

    /// The overlay over the screen as it is, with the window's scrolled area and bars selected.
    void startCapture()
    {
        const QString frozen = dir.filePath("frozen.png");
        ASSERT_TRUE(session->screenshot().save(frozen));
        ProcessOptions options = session->options();
        options.env.emplace_back("XDG_CONFIG_HOME", dir.filePath("config").toStdString());
        capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_SHOT_BIN,
            std::vector<std::string>{"--out", outPath(), "--canvas", "0,0,1280,800", "--shot",
                                     "0,0,1280,800=" + frozen.toStdString(), "--mode", "region"},
            options);
        ASSERT_TRUE(
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // painted, and the keyboard held
        const int x1 = windowX + viewWidth;
        const int y1 = windowY + selectionHeight();
        session->xdotool({"mousemove", std::to_string(windowX), std::to_string(windowY), "mousedown", "1"});
        session->xdotool(
            {"mousemove", std::to_string((windowX + x1) / 2), std::to_string((windowY + y1) / 2)});
        session->xdotool({"mousemove", std::to_string(x1), std::to_string(y1), "mouseup", "1"});
        session->xdotool({"mousemove", std::to_string(windowX + viewWidth / 2),
                          std::to_string(windowY + selectionHeight() / 2)});
    }

    /// L; the strip beside the selection shows that the long capture runs.
    void openScrolling()
    {
        session->xdotool({"key", "l"});
        const QColor panel(33, 33, 33); // the toolbar's white(0.13) under the strip's text
        ASSERT_TRUE(session->waitForPixel(
            windowX + viewWidth + 8 + 170, windowY + selectionHeight() / 2,
            [&](const QColor& c) { return std::abs(c.red() - panel.red()) < 6; }, 5000))
            << "no strip beside the selection";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    void wheel(int notches, int pauseMs)
    {
        for (int i = 0; i < notches; ++i) {
            session->xdotool({"click", "5"});
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }

    std::string outPath() const { return dir.filePath("out.png").toStdString(); }

    /// The long image: the header once, then the picture's rows from `firstRow` on, then the
    /// footer; `atLeast` picture rows, all of them when `whole`.
    void expectLongImage(const QImage& image, int atLeast, bool whole = false, int firstRow = 0)
    {
        ASSERT_FALSE(image.isNull()) << "no long image";
        ASSERT_EQ(image.width(), viewWidth);
        const int rows = image.height() - header() - footer();
        EXPECT_GE(rows, atLeast) << "too few rows: " << image.height();
        ASSERT_LE(firstRow + rows, picture.height()) << "more rows than the picture has: " << image.height();
        if (whole) {
            EXPECT_EQ(rows, picture.height());
        }
        const QImage frozen(dir.filePath("frozen.png"));
        int wrong = 0;
        int firstWrong = -1;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* got = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < viewWidth; ++x) {
                QRgb want;
                if (y < header())
                    want = frozen.pixel(windowX + x, windowY + y);
                else if (y < header() + rows)
                    want = picture.pixel(x, firstRow + y - header());
                else
                    want = frozen.pixel(windowX + x, windowY + header() + viewHeight + (y - header() - rows));
                if ((got[x] & 0xffffff) != (want & 0xffffff)) {
                    if (firstWrong < 0)
                        firstWrong = y;
                    ++wrong;
                    break;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << wrong << " rows differ, the first at " << firstWrong << " of "
                            << image.height();
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<BackgroundProcess> window;
    std::unique_ptr<BackgroundProcess> capture;
    QImage picture;
    QTemporaryDir dir;
};

TEST_P(ScrollingCaptureTest, WheelStepsAtSeveralSpeedsGiveThePictureOnce)
{
    startWindow(2400);
    startCapture();
    openScrolling();
    wheel(4, 150);                                                     // slowly
    wheel(6, 40);                                                      // quickly
    session->xdotool({"click", "--repeat", "3", "--delay", "5", "5"}); // a flick
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wheel(2, 60);
    session->xdotool({"click", "4"}); // and back a little
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"key", "Return"});
    const ProcessResult result = waitOrStop(*capture, 20000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    QImage image(QString::fromStdString(outPath()));
    image.save(dir.filePath("long.png"));
    // Fifteen notches of tens of rows each went by.
    expectLongImage(image, viewHeight + 300);
}

TEST_P(ScrollingCaptureTest, SpaceScrollsToTheEnd)
{
    startWindow(1800);
    startCapture();
    openScrolling();
    session->xdotool({"key", "space"});
    // The end: the picture's last row in the view.
    const QColor last = picture.pixelColor(10, picture.height() - 1);
    EXPECT_TRUE(session->waitForPixel(
        windowX + 10, windowY + header() + viewHeight - 1, [&](const QColor& c) { return c == last; },
        20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // three steps without new rows
    session->xdotool({"key", "Return"});
    const ProcessResult result = waitOrStop(*capture, 20000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    expectLongImage(QImage(QString::fromStdString(outPath())), picture.height(), true);
}

TEST_P(ScrollingCaptureTest, EscapeBringsBackTheFrozenSelectionAndCtrlCCopies)
{
    startWindow(2000);
    startCapture();
    openScrolling();
    wheel(3, 100);
    session->xdotool({"key", "Escape"});
    // The frozen picture again, not the scrolled window: its first row is back at the top.
    const QColor first = picture.pixelColor(viewWidth - 20, 0);
    EXPECT_TRUE(session->waitForPixel(
        windowX + viewWidth - 20, windowY + header(), [&](const QColor& c) { return c == first; }, 5000));
    // L again: the long image starts where the window now is.
    const QImage before = session->screenshot();
    int firstRow = -1;
    for (int row = 0; row < picture.height() && firstRow < 0; ++row)
        if (picture.pixel(5, row) == before.pixel(windowX + 5, windowY + header()) &&
            picture.pixel(viewWidth - 5, row) == before.pixel(windowX + viewWidth - 5, windowY + header()))
            firstRow = row;
    openScrolling();
    // The window shows through again, scrolled as it was left.
    const QRgb scrolledTop = picture.pixel(5, 0);
    XSession::waitFor(
        [&] { return session->screenshot().pixel(windowX + 5, windowY + header()) != scrolledTop; }, 3000);
    const QImage live = session->screenshot();
    firstRow = -1;
    for (int row = 0; row < picture.height() && firstRow < 0; ++row)
        if (picture.pixel(5, row) == live.pixel(windowX + 5, windowY + header()) &&
            picture.pixel(viewWidth - 5, row) == live.pixel(windowX + viewWidth - 5, windowY + header()))
            firstRow = row;
    ASSERT_GT(firstRow, 0) << "the window did not show scrolled";
    wheel(3, 100);
    session->xdotool({"key", "ctrl+c"});
    const ProcessResult result = waitOrStop(*capture, 20000);
    EXPECT_EQ(result.exitCode, 40) << result.err;
    QImage copied;
    copied.loadFromData(QByteArray::fromStdString(
                            session->tool("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}).out),
                        "PNG");
    expectLongImage(copied, viewHeight + 60, false, firstRow);
}

TEST_P(ScrollingCaptureTest, CtrlSSavesTheLongImageThroughTheDialog)
{
    startWindow(2000);
    startCapture();
    openScrolling();
    wheel(5, 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"key", "ctrl+s"});
    std::string dialog;
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            const std::string found =
                session->tool("xdotool", {"search", "--onlyvisible", "--name", "Save"}).out;
            dialog = found.substr(0, found.find('\n'));
            return !dialog.empty();
        },
        10000))
        << "no save dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // focus and the name field
    const std::string chosen = dir.filePath("chosen.png").toStdString();
    session->xdotool({"key", "ctrl+a"});
    session->xdotool({"type", "--delay", "20", chosen});
    session->xdotool({"key", "Return"});
    const ProcessResult result = waitOrStop(*capture, 20000);
    EXPECT_EQ(result.exitCode, 40) << result.err;
    expectLongImage(QImage(QString::fromStdString(chosen)), viewHeight + 150);
}

TEST_P(ScrollingCaptureTest, MirrowenCaptureWritesTheLongImageIntoPictures)
{
    startWindow(2000);
    // The frozen picture for the comparison of the bars; the command takes its own.
    ASSERT_TRUE(session->screenshot().save(dir.filePath("frozen.png")));
    QTemporaryDir home;
    QTemporaryDir runtime;
    ProcessOptions options = session->options();
    options.env.push_back({"HOME", home.path().toStdString()});
    options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
    options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
    capture = std::make_unique<BackgroundProcess>(MIRROWEN_CAPTURE_BIN, std::vector<std::string>{}, options);
    ASSERT_TRUE(
        XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    selectWindowArea();
    openScrolling();
    wheel(4, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"key", "Return"});
    const ProcessResult result = waitOrStop(*capture, 20000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QString written = QString::fromStdString(result.out.substr(0, result.out.find('\n')));
    EXPECT_EQ(QFileInfo(written).absolutePath(), home.filePath("Pictures"));
    EXPECT_TRUE(QFileInfo(written).fileName().startsWith("Mirrowen-截图-"));
    expectLongImage(QImage(written), viewHeight + 100);
}

TEST_P(ScrollingCaptureTest, AWindowThatDoesNotScrollGivesTheSelection)
{
    startWindow(viewHeight);
    startCapture();
    openScrolling();
    session->xdotool({"key", "space"});
    wheel(3, 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    session->xdotool({"key", "Return"});
    const ProcessResult result = waitOrStop(*capture, 20000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const QImage image(QString::fromStdString(outPath()));
    EXPECT_EQ(image.height(), selectionHeight());
    expectLongImage(image, viewHeight, true);
}

const Layout plain{"plain", 0, 0};
const Layout bars{"header_and_footer", 40, 28};
const Layout headerOnly{"header", 48, 0};
const Layout footerOnly{"footer", 0, 32};

INSTANTIATE_TEST_SUITE_P(WindowManagers, ScrollingCaptureTest,
                         testing::Values(Variant{XSession::WindowManager::openbox, plain},
                                         Variant{XSession::WindowManager::openbox, bars},
                                         Variant{XSession::WindowManager::xfwm4, headerOnly},
                                         Variant{XSession::WindowManager::xfwm4, footerOnly}),
                         variantName);

} // namespace
