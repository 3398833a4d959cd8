// 长截图 under sway: a GTK 3 scrolled window of a tall picture whose every row differs, floating
// at a known place on the 1× output, selected, opened with L, scrolled by the wheel or by Space,
// and finished with Return; the long image must be the picture's rows, each once. Escape gives
// the frozen selection back.
#include "WaylandCaptureFixture.h"
#include "support/ScrollingPicture.h"

#include <QColor>
#include <QImage>

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace ScrollingPicture;

class WaylandScrollingTest : public WaylandCaptureFixture {
protected:
    /// A plain grey behind the windows: nothing in it looks like a row of the picture.
    QImage background(size_t output) const override
    {
        QImage image = WaylandCaptureFixture::background(output);
        image.fill(QColor(90, 90, 90));
        return image;
    }

    void SetUp() override
    {
        WaylandCaptureFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // sway's default, under which the pointer entering the window in the opening would take
        // the keyboard from the overlay.
        session->swaymsg({"focus_follows_mouse", "yes"});
    }

    void TearDown() override
    {
        if (HasFailure()) {
            kept.setAutoRemove(false);
            screen(0).save(kept.filePath("screen-at-failure.png"));
            std::cerr << "files kept in " << kept.path().toStdString() << "\n";
        }
        if (capture)
            capture->stop();
        if (window)
            window->stop();
    }

    /// The scrolled window with a picture `height` rows tall, floating at its place, its first
    /// row at the top of the view.
    void startWindow(int height)
    {
        picture = tallPicture(height);
        const QString file = kept.filePath("picture.png");
        ASSERT_TRUE(picture.save(file));
        ProcessOptions options = session->options();
        options.env.insert(options.env.end(), {{"GDK_BACKEND", "wayland"},
                                               {"GDK_SCALE", "1"},
                                               {"GDK_DPI_SCALE", "1"},
                                               {"NO_AT_BRIDGE", "1"},
                                               {"GTK_THEME", "Adwaita"}});
        window = std::make_unique<BackgroundProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{MIRROWEN_TEST_DATA "/scroll_window.py", std::to_string(windowX),
                                     std::to_string(windowY), std::to_string(viewWidth),
                                     std::to_string(viewHeight), file.toStdString(), "--blank-pointer"},
            options);
        // The headless compositor draws the pointer into the pixels the frames are copied from:
        // over the window it is hidden.
        ASSERT_TRUE(WaylandSession::waitFor([&] { return session->windowRect("Scroll").has_value(); }, 20000))
            << "the scrolled window never appeared";
        // A Wayland client cannot place itself: sway floats it where the case looks.
        session->swaymsg({"[title=\"Scroll\"]", "floating", "enable", ",", "border", "none", ",", "move",
                          "absolute", "position", std::to_string(windowX), std::to_string(windowY)});
        const QColor first = picture.pixelColor(10, 0);
        ASSERT_TRUE(WaylandSession::waitFor(
            [&] { return screen(0).pixelColor(windowX + 10, windowY) == first; }, 10000))
            << "the scrolled window never showed at its place";
    }

    /// The overlay, the view selected, the pointer in its middle.
    void startSelected()
    {
        capture = startCapture();
        ASSERT_TRUE(capture);
        ASSERT_TRUE(session->pointerDrag(QPoint(windowX, windowY),
                                         QPoint(windowX + viewWidth, windowY + viewHeight)));
        ASSERT_TRUE(session->pointerMove(windowX + viewWidth / 2, windowY + viewHeight / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    /// L; the strip beside the selection shows that the long capture runs.
    void openScrolling()
    {
        ASSERT_TRUE(session->key("l"));
        const QColor panel(33, 33, 33); // the toolbar's white(0.13) under the strip's text
        ASSERT_TRUE(WaylandSession::waitFor(
            [&] {
                return std::abs(screen(0)
                                    .pixelColor(windowX + viewWidth + 8 + 170, windowY + viewHeight / 2)
                                    .red() -
                                panel.red()) < 6;
            },
            5000))
            << "no strip beside the selection";
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

    void wheel(int notches, int pauseMs)
    {
        for (int i = 0; i < notches; ++i) {
            ASSERT_TRUE(session->pointerWheel(-1)); // towards the user: the content moves up
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }

    /// The long image: the picture's rows from the first on, at least atLeast of them, all of
    /// them when whole.
    void expectLongImage(const QImage& image, int atLeast, bool whole = false)
    {
        ASSERT_FALSE(image.isNull()) << "no long image";
        ASSERT_EQ(image.width(), viewWidth);
        EXPECT_GE(image.height(), atLeast);
        ASSERT_LE(image.height(), picture.height());
        if (whole) {
            EXPECT_EQ(image.height(), picture.height());
        }
        int wrong = 0, firstWrong = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < viewWidth; ++x)
                if ((image.pixel(x, y) & 0xffffff) != (picture.pixel(x, y) & 0xffffff)) {
                    if (firstWrong < 0)
                        firstWrong = y;
                    ++wrong;
                    break;
                }
        EXPECT_EQ(wrong, 0) << wrong << " rows differ, the first at " << firstWrong << " of "
                            << image.height();
    }

    /// The capture's end and its long image.
    QImage finished()
    {
        const ProcessResult r = waitOrStop(*capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        capture.reset();
        return QImage(QString::fromStdString(outPath()));
    }

    std::unique_ptr<BackgroundProcess> window;
    std::unique_ptr<BackgroundProcess> capture;
    QImage picture;
    QTemporaryDir kept;
};

TEST_F(WaylandScrollingTest, WheelStepsGiveThePictureOnce)
{
    startWindow(2400);
    startSelected();
    openScrolling();
    // The hand on the mouse moves a little over the window before it turns the wheel.
    ASSERT_TRUE(session->pointerMove(windowX + viewWidth / 2 + 5, windowY + viewHeight / 2 + 5));
    // Slow notches, then quick ones: every frame still overlaps the last.
    wheel(8, 120);
    // The focus goes to the other output and back (as the photographs of the outputs make it
    // go): the overlay window is told it is inactive, then active again.
    screen(0);
    wheel(8, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The overlay stayed in place all along: dimmed left of the selection, its toolbar below.
    const QImage during = screen(0);
    EXPECT_TRUE(Pixels::close(during.pixelColor(100, 300), Pixels::dimmed(QColor(90, 90, 90))))
        << "the overlay moved";
    during.save(kept.filePath("while-scrolling.png"));
    ASSERT_TRUE(session->key("Return"));
    expectLongImage(finished(), viewHeight + 300);
}

TEST_F(WaylandScrollingTest, SpaceScrollsToTheEndByItself)
{
    startWindow(1600);
    startSelected();
    openScrolling();
    ASSERT_TRUE(session->key("space"));
    // The window reaches the picture's last row; the frames after it stop the scrolling.
    const QColor last = picture.pixelColor(10, picture.height() - 1);
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return screen(0).pixelColor(windowX + 10, windowY + viewHeight - 1) == last; }, 20000))
        << "the window never reached its end";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(session->key("Return"));
    expectLongImage(finished(), picture.height(), true);
}

TEST_F(WaylandScrollingTest, EscapeGivesTheFrozenSelectionBack)
{
    startWindow(2400);
    startSelected();
    openScrolling();
    wheel(4, 100);
    const QColor first = picture.pixelColor(10, 0);
    // Scrolled: the opening shows the live window, no longer its first row.
    ASSERT_TRUE(
        WaylandSession::waitFor([&] { return screen(0).pixelColor(windowX + 10, windowY) != first; }, 5000));
    ASSERT_TRUE(session->key("Escape"));
    // The overlay covers the output again, the selection showing what was frozen.
    ASSERT_TRUE(
        WaylandSession::waitFor([&] { return screen(0).pixelColor(windowX + 10, windowY) == first; }, 5000))
        << "the frozen selection did not come back";
    // The keys reach the overlay as before: Escape drops the selection (the frozen picture
    // dimmed there too), and the next one cancels the capture.
    ASSERT_TRUE(session->key("Escape"));
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] { return Pixels::close(screen(0).pixelColor(windowX + 10, windowY), Pixels::dimmed(first)); },
        5000))
        << "the selection stayed";
    ASSERT_TRUE(session->key("Escape"));
    const ProcessResult r = waitOrStop(*capture);
    capture.reset();
    EXPECT_EQ(r.exitCode, 10) << r.err;
}

} // namespace
