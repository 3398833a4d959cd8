// The whole capture on a real Wayland session (headless sway, a 1× and a 2× output side by side):
// mirrowen-capture photographs both outputs, the overlay covers each with its frozen picture
// dimmed, a drag on the 2× output and Return give exactly its device pixels, and Escape gives 10
// and leaves nothing behind.
#include "WaylandCaptureFixture.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const QColor firstColour("#c04020");
const QColor secondColour("#2060a0");

class WaylandCaptureTest : public WaylandCaptureFixture {
protected:
    QImage background(size_t output) const override
    {
        QImage picture(output == 0 ? QSize(1280, 800) : QSize(1600, 1000), QImage::Format_RGB32);
        picture.fill(output == 0 ? firstColour : secondColour);
        return picture;
    }
};

TEST_F(WaylandCaptureTest, ADragOnTheDenseOutputExportsItsDevicePixels)
{
    const std::string out = outPath();
    auto capture = startCapture();
    // 200 × 150 points on the 2× output, from (1380, 100).
    ASSERT_TRUE(session->pointerDrag(QPoint(1380, 100), QPoint(1580, 250)));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 300));
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(200, 150), QPoint(0, 299), QPoint(399, 299)})
        EXPECT_EQ(exported.pixelColor(p), secondColour) << p.x() << "," << p.y();
    EXPECT_TRUE(runtimeEmpty());
}

TEST_F(WaylandCaptureTest, ADragAcrossTheOutputsSelectsFromBoth)
{
    // The press on the 1× output holds the pointer's grab: the motion over the 2× output still
    // reaches its window, beyond its edge. The selection's middle lies on the 2× output, which
    // sets the export's density.
    const std::string out = outPath();
    auto capture = startCapture();
    ASSERT_TRUE(session->pointerDrag(QPoint(1200, 300), QPoint(1400, 400), 16));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 200));
    EXPECT_EQ(exported.pixelColor(40, 100), firstColour);
    EXPECT_EQ(exported.pixelColor(360, 100), secondColour);
}

TEST_F(WaylandCaptureTest, ACopyCanBePastedAfterTheCaptureHasEnded)
{
    auto capture = startCapture();
    // 200 × 150 points on the 1× output, then Ctrl+C.
    ASSERT_TRUE(session->pointerDrag(QPoint(100, 100), QPoint(300, 250)));
    ASSERT_EQ(session->tool("wtype", {"-M", "ctrl", "-k", "c", "-m", "ctrl"}).exitCode, 0);
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    const ProcessResult pasted = session->tool("wl-paste", {"--type", "image/png"});
    ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(pasted.out), "PNG"));
    EXPECT_EQ(image.size(), QSize(200, 150));
    EXPECT_EQ(image.pixelColor(100, 75), firstColour);
}

TEST_F(WaylandCaptureTest, AClickPicksAWindowFromSwaysTree)
{
    const QColor windowColour("#30c060");
    BackgroundProcess window(
        MIRROWEN_TESTAPP_BIN,
        {"--title", "Pick", "--geometry", "400x300+0+0", "--color", windowColour.name().toStdString()},
        session->options());
    const QRect place(200, 150, 400, 300);
    // A window just mapped may still commit the size of its first tiled place: asked again until
    // it keeps the floating one.
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] {
            if (session->windowRect("Pick") == place) {
                // Painted at its new size, corners included.
                const QImage shown = session->screenshot(WaylandSession::outputName(0));
                return shown.pixelColor(200, 150) == windowColour &&
                       shown.pixelColor(599, 449) == windowColour &&
                       shown.pixelColor(400, 300) == windowColour;
            }
            session->swaymsg({"[title=\"Pick\"] floating enable, resize set 400 300, move position 200 150"});
            return false;
        },
        15000))
        << "the window never floated at its place";

    const std::string out = outPath();
    auto capture = startCapture();
    ASSERT_TRUE(session->pointerMove(410, 310));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(session->pointerMove(400, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 300)) << session->swaymsg({"-t", "get_tree"}).out;
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 299), QPoint(200, 150)})
        EXPECT_EQ(exported.pixelColor(p), windowColour) << p.x() << "," << p.y();
    if (testing::Test::HasFailure())
        exported.save("/tmp/mirrowen-wayland-pick.png");
}

TEST_F(WaylandCaptureTest, EscapeCancelsAndLeavesNothing)
{
    auto capture = startCapture();
    ASSERT_TRUE(session->key("Escape"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(runtimeEmpty());
    // The overlay is gone: the desktop shows again.
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] { return session->screenshot(WaylandSession::outputName(1)).pixelColor(60, 60) == secondColour; },
        5000));
}

// sway dying mid-capture (killed outright, as a crash ends it): every client's connection breaks.
// The capture ends with the error code and one line, as on X11, writes nothing and leaves nothing.
TEST_F(WaylandCaptureTest, ACompositorThatDiesMidCaptureGivesTheErrorCodeAndOneLine)
{
    auto capture = startCapture();
    const auto killed = std::chrono::steady_clock::now();
    session->killCompositor();
    const ProcessResult r = capture->wait(10000);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 和显示服务器的连接断了（WAYLAND_DISPLAY=" + session->display() + "）\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(runtimeEmpty());
    std::printf("the capture ended %lld ms after sway was killed\n", static_cast<long long>(took.count()));
}

// Outputs that come and go while the overlay is up: the frozen pictures no longer match the
// outputs, so the capture is cancelled: 10, nothing written or left, no window on any output.
// An output switched off is provoked on KWin (tests/kwin): sway 1.7 answers `output HEADLESS-2
// disable` with success but keeps a headless output on, and has no command to unplug one.
struct OutputChange {
    const char* name;
    std::vector<std::string> swaymsg;

    friend void PrintTo(const OutputChange& change, std::ostream* out) { *out << change.name; }
};

class WaylandOutputChangeTest : public WaylandCaptureTest,
                                public testing::WithParamInterface<OutputChange> {};

TEST_P(WaylandOutputChangeTest, CancelsTheCapture)
{
    auto capture = startCapture();
    const ProcessResult changed = session->swaymsg(GetParam().swaymsg);
    ASSERT_EQ(changed.exitCode, 0) << changed.out << changed.err;
    const ProcessResult r = capture->wait(10000);
    ASSERT_FALSE(r.timedOut) << "the capture went on";
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(runtimeEmpty());
    // The first output shows the desktop again.
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] {
            redrawOutputs();
            return session->screenshot(WaylandSession::outputName(0)).pixelColor(60, 60) == firstColour;
        },
        5000));
}

INSTANTIATE_TEST_SUITE_P(Outputs, WaylandOutputChangeTest,
                         testing::Values(OutputChange{"Added", {"create_output"}},
                                         OutputChange{"Resized",
                                                      {"output", "HEADLESS-2", "mode", "1280x720"}}),
                         [](const testing::TestParamInfo<OutputChange>& info) { return info.param.name; });

} // namespace
