// The whole capture on a real Wayland session (headless sway, a 1× and a 2× output side by side):
// mirrowen-capture photographs both outputs, the overlay covers each with its frozen picture
// dimmed, a drag on the 2× output and Return give exactly its device pixels, and Escape gives 10
// and leaves nothing behind.
#include "support/WaylandSession.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

const QColor firstColour("#c04020");
const QColor secondColour("#2060a0");

QColor dimmed(const QColor& c)
{
    return QColor(int(c.red() * 0.55 + 0.5), int(c.green() * 0.55 + 0.5), int(c.blue() * 0.55 + 0.5));
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

class WaylandCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!WaylandSession::available())
            GTEST_SKIP() << "sway is not installed";
        WaylandSession::Options options;
        options.outputs = {{1280, 800, 0, 0, 1}, {1600, 1000, 1280, 0, 2}};
        session = std::make_unique<WaylandSession>(options);
        ASSERT_TRUE(session->ok()) << session->failure();
        // The pointer stays where the test puts it when the focus moves.
        session->swaymsg({"mouse_warping", "none"});
        session->swaymsg(
            {"output", WaylandSession::outputName(0), "bg", firstColour.name().toStdString(), "solid_color"});
        session->swaymsg({"output", WaylandSession::outputName(1), "bg", secondColour.name().toStdString(),
                          "solid_color"});
        ASSERT_TRUE(WaylandSession::waitFor(
            [&] {
                return session->screenshot(WaylandSession::outputName(1)).pixelColor(20, 20) == secondColour;
            },
            5000));
        ASSERT_TRUE(runtime.isValid() && home.isValid());
    }

    ProcessOptions captureOptions() const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        return options;
    }

    /// Starts the capture and waits until both outputs show the overlay.
    std::unique_ptr<BackgroundProcess> startCapture(const std::string& out)
    {
        // The headless compositor draws its pointer into the outputs' pixels (it has no cursor
        // plane), so it would be photographed: it waits in a corner no case looks at, and both
        // outputs are drawn anew.
        session->pointerMove(1290, 490);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        session->swaymsg({"focus", "output", WaylandSession::outputName(1)});
        session->swaymsg({"focus", "output", WaylandSession::outputName(0)});
        auto capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_CAPTURE_BIN, std::vector<std::string>{"--out", out}, captureOptions());
        // A headless sway redraws an output that does not hold the focus only when the focus
        // comes to it.
        const bool covered = WaylandSession::waitFor(
            [&] {
                session->swaymsg({"focus", "output", WaylandSession::outputName(1)});
                session->swaymsg({"focus", "output", WaylandSession::outputName(0)});
                return near(session->screenshot(WaylandSession::outputName(0)).pixelColor(1200, 40),
                            dimmed(firstColour)) &&
                       near(session->screenshot(WaylandSession::outputName(1)).pixelColor(1500, 60),
                            dimmed(secondColour));
            },
            15000);
        EXPECT_TRUE(covered) << "the overlay never covered both outputs";
        if (!covered) {
            session->screenshot(WaylandSession::outputName(0)).save("/tmp/mirrowen-wayland-1.png");
            session->screenshot(WaylandSession::outputName(1)).save("/tmp/mirrowen-wayland-2.png");
            ADD_FAILURE() << session->swaymsg({"-t", "get_tree"}).out;
        }
        return capture;
    }

    static ProcessResult finish(BackgroundProcess& capture)
    {
        ProcessResult r = capture.wait(15000);
        if (r.timedOut) {
            capture.stop();
            r = capture.wait(2000);
        }
        return r;
    }

    std::unique_ptr<WaylandSession> session;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

TEST_F(WaylandCaptureTest, ADragOnTheDenseOutputExportsItsDevicePixels)
{
    const std::string out = home.filePath("out.png").toStdString();
    auto capture = startCapture(out);
    // 200 × 150 points on the 2× output, from (1380, 100).
    ASSERT_TRUE(session->pointerDrag(QPoint(1380, 100), QPoint(1580, 250)));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 300));
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(200, 150), QPoint(0, 299), QPoint(399, 299)})
        EXPECT_EQ(exported.pixelColor(p), secondColour) << p.x() << "," << p.y();
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(WaylandCaptureTest, ADragAcrossTheOutputsSelectsFromBoth)
{
    // The press on the 1× output holds the pointer's grab: the motion over the 2× output still
    // reaches its window, beyond its edge. The selection's middle lies on the 2× output, which
    // sets the export's density.
    const std::string out = home.filePath("out.png").toStdString();
    auto capture = startCapture(out);
    ASSERT_TRUE(session->pointerDrag(QPoint(1200, 300), QPoint(1400, 400), 16));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 200));
    EXPECT_EQ(exported.pixelColor(40, 100), firstColour);
    EXPECT_EQ(exported.pixelColor(360, 100), secondColour);
}

TEST_F(WaylandCaptureTest, ACopyCanBePastedAfterTheCaptureHasEnded)
{
    auto capture = startCapture(home.filePath("out.png").toStdString());
    // 200 × 150 points on the 1× output, then Ctrl+C.
    ASSERT_TRUE(session->pointerDrag(QPoint(100, 100), QPoint(300, 250)));
    ASSERT_EQ(session->tool("wtype", {"-M", "ctrl", "-k", "c", "-m", "ctrl"}).exitCode, 0);
    const ProcessResult r = finish(*capture);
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

    const std::string out = home.filePath("out.png").toStdString();
    auto capture = startCapture(out);
    ASSERT_TRUE(session->pointerMove(410, 310));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(session->pointerMove(400, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = finish(*capture);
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
    auto capture = startCapture(home.filePath("out.png").toStdString());
    ASSERT_TRUE(session->key("Escape"));
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The overlay is gone: the desktop shows again.
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] { return session->screenshot(WaylandSession::outputName(1)).pixelColor(60, 60) == secondColour; },
        5000));
}

} // namespace
