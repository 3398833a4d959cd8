// Pinned images on a real X11 session with a compositor: the wheel's zoom steps and limits
// against the window's size and pixels, Ctrl and the wheel against the screen's blend, 1 back to
// the picture as pinned, copies of the original whatever the zoom; and --pin-clipboard with a
// PNG, a JPEG and text on the clipboard.
#include "support/CaptureFixture.h"
#include "support/Pixels.h"
#include "support/WindowGeometry.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

/// The pin's shadow margin where a compositor runs (PinWindow::shadowWidth).
constexpr int pinShadow = 14;

class PinZoomTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options options;
        options.compositor = true; // translucency: the fade and the shadow show
        session = new XSession(options);
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(session && session->ok());
        ASSERT_TRUE(dir.isValid());
        // 200 × 100 pixels of the position pattern, whose neighbours differ by one step at most.
        picturePath = dir.filePath("picture.png").toStdString();
        ASSERT_TRUE(pattern(200, 100).save(QString::fromStdString(picturePath)));
    }

    /// The only pinned window, once it shows.
    std::string pinnedWindow()
    {
        std::vector<std::string> windows;
        EXPECT_TRUE(XSession::waitFor(
            [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == 1; }, 10000))
            << "no pinned window";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return windows.empty() ? std::string() : windows.front();
    }

    /// Where the picture lies: the window without its shadow.
    static WindowGeometry picture(const std::string& window)
    {
        WindowGeometry g = geometryOf(*session, window);
        return {g.x + pinShadow, g.y + pinShadow, g.width - 2 * pinShadow, g.height - 2 * pinShadow};
    }

    static void wheel(int notches, bool withCtrl = false)
    {
        const std::string button = notches > 0 ? "4" : "5";
        std::vector<std::string> arguments;
        if (withCtrl)
            arguments = {"keydown", "ctrl"};
        for (const std::string& a :
             {std::string("click"), std::string("--repeat"), std::to_string(std::abs(notches)),
              std::string("--delay"), std::string("40"), button})
            arguments.push_back(a);
        if (withCtrl)
            for (const char* a : {"keyup", "ctrl"})
                arguments.push_back(a);
        session->xdotool(arguments);
    }

    static std::string clipboardText(const std::string& type = "UTF8_STRING")
    {
        return session->tool("xclip", {"-selection", "clipboard", "-t", type, "-o"}).out;
    }

    static inline XSession* session = nullptr;
    QTemporaryDir dir;
    std::string picturePath;
};

TEST_F(PinZoomTest, TheWheelZoomsAboutThePointerInTenPercentStepsBetweenTenAndFiveHundred)
{
    BackgroundProcess pin(MIRROWEN_SHOT_BIN, {"--pin", picturePath, "--at", "300,200", "--scale", "1"},
                          session->options());
    const std::string window = pinnedWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(picture(window), (WindowGeometry{300, 200, 200, 100}));
    // At 100 % the picture is there pixel for pixel.
    QImage screen = session->screenshot();
    for (const QPoint p : {QPoint(0, 0), QPoint(199, 99), QPoint(77, 31)})
        EXPECT_EQ(screen.pixelColor(300 + p.x(), 200 + p.y()), patternAt(p.x(), p.y()))
            << p.x() << "," << p.y();

    // The pointer a quarter across and half down the picture stays on that point of it.
    session->xdotool({"mousemove", "350", "250"});
    const struct {
        int notches;
        int zoom;
    } steps[] = {{1, 110}, {4, 150}, {-5, 100}, {-8, 20}, {-1, 10}, {-3, 10}, {10, 110}, {49, 500}, {2, 500}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.notches) + " notches to " + std::to_string(step.zoom) + " %");
        wheel(step.notches);
        const int width = int(std::lround(200 * step.zoom / 100.0)),
                  height = int(std::lround(100 * step.zoom / 100.0));
        EXPECT_TRUE(XSession::waitFor(
            [&] {
                const WindowGeometry g = picture(window);
                return g.width == width && g.height == height;
            },
            5000))
            << picture(window);
        const WindowGeometry g = picture(window);
        EXPECT_NEAR(g.x + 0.25 * width, 350, 2) << g;
        EXPECT_NEAR(g.y + 0.5 * height, 250, 2) << g;
    }

    // Back to 200 %: each picture pixel covers two screen pixels, drawn smoothly.
    wheel(-30);
    ASSERT_TRUE(XSession::waitFor([&] { return picture(window).width == 400; }, 5000)) << picture(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const WindowGeometry g = picture(window);
    screen = session->screenshot();
    screen.save("/tmp/mirrowen-gui-pin-200.png");
    for (const QPoint p : {QPoint(20, 20), QPoint(150, 60), QPoint(100, 80)})
        EXPECT_TRUE(Pixels::near(screen.pixelColor(g.x + 2 * p.x() + 1, g.y + 2 * p.y() + 1),
                                 patternAt(p.x(), p.y()), 3))
            << p.x() << "," << p.y();

    // Its copy is the picture as pinned, whatever the zoom.
    session->xdotool({"key", "ctrl+c"});
    QFile original(QString::fromStdString(picturePath));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    EXPECT_TRUE(XSession::waitFor([&] { return clipboardText("image/png") == bytes.toStdString(); }, 5000));

    // 1: the picture's own size again, about its centre.
    session->xdotool({"key", "1"});
    EXPECT_TRUE(XSession::waitFor([&] { return picture(window).width == 200; }, 5000)) << picture(window);
    const WindowGeometry reset = picture(window);
    EXPECT_EQ(reset.height, 100);
    EXPECT_NEAR(reset.x + 100, g.x + 200, 2);
    EXPECT_NEAR(reset.y + 50, g.y + 100, 2);
    session->xdotool({"key", "Escape"});
    EXPECT_EQ(waitOrStop(pin).exitCode, 0);
}

TEST_F(PinZoomTest, CtrlAndTheWheelFadeThePinOverWhatLiesBelow)
{
    // A solid picture over whatever the screen shows there.
    const std::string solidPath = dir.filePath("solid.png").toStdString();
    const QColor colour(240, 200, 40);
    ASSERT_TRUE(Pixels::solid(200, 100, colour).save(QString::fromStdString(solidPath)));
    // What the screen shows there once the compositor has drawn its background (it does so a
    // moment after it starts).
    const QPoint probe(650, 320);
    QColor below;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            const QColor before = session->screenshot().pixelColor(probe);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            below = session->screenshot().pixelColor(probe);
            return below == before;
        },
        5000));
    BackgroundProcess pin(MIRROWEN_SHOT_BIN, {"--pin", solidPath, "--at", "600,300", "--scale", "1"},
                          session->options());
    const std::string window = pinnedWindow();
    ASSERT_FALSE(window.empty());
    session->xdotool({"mousemove", "700", "350"});

    const struct {
        int notches;
        double opacity;
    } steps[] = {{-5, 0.5}, {-2, 0.3}, {-4, 0.2}, {3, 0.5}, {9, 1.0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.notches) + " notches to " + std::to_string(step.opacity));
        wheel(step.notches, true);
        const QColor expected = Pixels::over(colour, step.opacity, below);
        EXPECT_TRUE(session->waitForPixel(
            probe.x(), probe.y(), [&](const QColor& c) { return Pixels::close(c, expected, 3); }, 5000))
            << Pixels::describe(session->screenshot().pixelColor(probe)) << " not "
            << Pixels::describe(expected);
        EXPECT_EQ(picture(window), (WindowGeometry{600, 300, 200, 100})) << "the fade changes no size";
    }
    wheel(-5, true);
    session->xdotool({"key", "1"});
    EXPECT_TRUE(session->waitForPixel(
        probe.x(), probe.y(), [&](const QColor& c) { return c == colour; }, 5000))
        << "1 did not make the pin opaque";
    session->xdotool({"key", "Escape"});
    EXPECT_EQ(waitOrStop(pin).exitCode, 0);
}

TEST_F(PinZoomTest, PinClipboardPinsAPngOrAJpegAtThePointerAndRefusesText)
{
    QImage jpegSource = pattern(160, 90);
    const std::string jpegPath = dir.filePath("picture.jpg").toStdString();
    ASSERT_TRUE(jpegSource.save(QString::fromStdString(jpegPath), "JPEG", 95));
    const std::string textPath = dir.filePath("text.txt").toStdString();
    {
        QFile text(QString::fromStdString(textPath));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("只是文字");
    }
    const struct {
        std::string what, file, type;
        int exitCode;
        QSize size;
    } cases[] = {
        {"a PNG", picturePath, "image/png", 0, {200, 100}},
        {"a JPEG", jpegPath, "image/jpeg", 0, {160, 90}},
        {"text", textPath, "UTF8_STRING", 30, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // xclip serves the clipboard until it ends.
        BackgroundProcess owner("xclip", {"-selection", "clipboard", "-quiet", "-t", c.type, "-i", c.file},
                                session->options());
        ASSERT_TRUE(XSession::waitFor([&] { return !clipboardText("TARGETS").empty(); }, 5000));
        session->xdotool({"mousemove", "1000", "500"});
        const ProcessResult r = runProcess(MIRROWEN_CAPTURE_BIN, {"--pin-clipboard"}, session->options());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(r.err, "mirrowen-capture: 剪贴板上没有图片\n");
            EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
            continue;
        }
        EXPECT_EQ(r.err, "");
        const std::string window = pinnedWindow();
        ASSERT_FALSE(window.empty());
        // Centred on the pointer, one picture pixel per screen pixel.
        EXPECT_EQ(picture(window), (WindowGeometry{1000 - c.size.width() / 2, 500 - c.size.height() / 2,
                                                   c.size.width(), c.size.height()}));
        const QImage screen = session->screenshot();
        const WindowGeometry g = picture(window);
        EXPECT_TRUE(Pixels::near(screen.pixelColor(g.x + 10, g.y + 10), patternAt(10, 10), 6));
        session->xdotool({"key", "Escape"});
        EXPECT_TRUE(XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").empty(); }, 5000));
    }

    // Without a display to read a clipboard from: 30 and the line that says so.
    ProcessOptions nowhere = session->options();
    nowhere.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    nowhere.env.erase(std::remove_if(nowhere.env.begin(), nowhere.env.end(),
                                     [](const auto& entry) { return entry.first == "DISPLAY"; }),
                      nowhere.env.end());
    const ProcessResult r = runProcess(MIRROWEN_CAPTURE_BIN, {"--pin-clipboard"}, nowhere);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "mirrowen-capture: 连不上显示服务器（DISPLAY=）\n");
}

} // namespace
