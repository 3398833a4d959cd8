// Arrow keys, the colour key and the pin's wheel on a real Wayland session (headless sway, a 1×
// and a 2× output). No client may move the pointer there: the arrows move the overlay's own idea
// of it, and a press where the real pointer still is starts there. Pins zoom and fade as on X11,
// placed by sway; --pin-clipboard reads the clipboard through wl-paste.
#include "WaylandCaptureFixture.h"
#include "support/Pixels.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace {

/// The pin's shadow margin (PinWindow::shadowWidth): Wayland compositors show translucency.
constexpr int pinMargin = 14;

/// The layout rectangle of the pin's window in sway's tree.
std::optional<QRect> findPin(const QJsonObject& node)
{
    if (node.value(QLatin1String("name")).toString() == QStringLiteral("MirrowenShot 钉图")) {
        const QJsonObject r = node.value(QLatin1String("rect")).toObject();
        return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                     r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (auto found = findPin(child.toObject()))
                return found;
    return std::nullopt;
}

std::string hex(const QColor& c)
{
    return c.name(QColor::HexRgb).toUpper().toStdString();
}

class WaylandPrecisionTest : public WaylandCaptureFixture {
protected:
    /// The pinned picture's rectangle (its window less the shadow), once sway shows one.
    std::optional<QRect> pinPicture() const
    {
        const ProcessResult r = session->swaymsg({"-r", "-t", "get_tree"});
        const auto window = findPin(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object());
        if (!window)
            return std::nullopt;
        return window->adjusted(pinMargin, pinMargin, -pinMargin, -pinMargin);
    }

    std::string clipboardText() const { return session->tool("wl-paste", {"--no-newline"}).out; }

    bool keys(const std::vector<std::pair<std::string, std::vector<std::string>>>& presses)
    {
        for (const auto& [name, modifiers] : presses)
            if (!session->key(name, modifiers))
                return false;
        return true;
    }
};

TEST_F(WaylandPrecisionTest, ArrowsPlaceTheDragsStartAndMoveTheSelectionToTheDevicePixelOnBothOutputs)
{
    const struct {
        const char* what;
        size_t output;
        QPoint pointer, dragTo;
        std::vector<std::pair<std::string, std::vector<std::string>>> before, after;
        QRect exported; // device pixels of the output
    } cases[] = {
        // 1×: three pixels right and ten down, then the selection ten left, its right edge one
        // pixel in, and one up.
        {"1x",
         0,
         {300, 200},
         {600, 450},
         {{"Right", {}}, {"Right", {}}, {"Right", {}}, {"Down", {"shift"}}},
         {{"Left", {"shift"}}, {"Left", {"alt"}}, {"Up", {}}},
         QRect(293, 209, 296, 240)},
        // 2×: half points. The drag from (1401.5, 105) to (1600, 300) is device pixels 243…640 ×
        // 210…600; then one pixel right, its right edge one out and its bottom edge ten down.
        {"2x",
         1,
         {1400, 100},
         {1600, 300},
         {{"Right", {}}, {"Right", {}}, {"Right", {}}, {"Down", {"shift"}}},
         {{"Right", {}}, {"Right", {"alt"}}, {"Down", {"alt", "shift"}}},
         QRect(244, 210, 398, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto capture = startCapture();
        ASSERT_TRUE(session->pointerMove(c.pointer.x(), c.pointer.y()));
        ASSERT_TRUE(keys(c.before));
        // The press where the pointer still is, then a drag at a person's pace.
        ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
        for (int i = 1; i <= 8; ++i) {
            const QPoint at = c.pointer + (c.dragTo - c.pointer) * i / 8;
            ASSERT_TRUE(session->pointerMove(at.x(), at.y()));
        }
        ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
        ASSERT_TRUE(keys(c.after));
        // The colour under the pointer, copied as text while the capture goes on.
        ASSERT_TRUE(session->key("c"));
        const std::string colour = hex(frozenAt(QPointF(c.dragTo)));
        EXPECT_TRUE(WaylandSession::waitFor([&] { return clipboardText() == colour; }, 5000))
            << clipboardText() << " not " << colour;
        screen(c.output).save(QStringLiteral("/tmp/mirrowen-wayland-arrows-%1.png").arg(c.what));

        ASSERT_TRUE(session->key("Return"));
        const ProcessResult r = waitOrStop(*capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const QImage out = QImage(QString::fromStdString(outPath())).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(out.size(), c.exported.size());
        EXPECT_TRUE(out == shown[c.output].copy(c.exported))
            << "not device pixels " << c.exported.x() << "," << c.exported.y() << " on";
        EXPECT_EQ(clipboardText(), colour) << "the colour died with the capture";
    }
}

TEST_F(WaylandPrecisionTest, PinsZoomAndFadeWithTheWheelAndComeFromTheClipboard)
{
    // The clipboard's PNG, pinned by the command.
    const QImage picture = Pixels::positionImage(200, 100);
    const QString file = home.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(file));
    const ProcessResult copied = session->tool(
        "sh", {"-c", "wl-copy --type image/png < '" + file.toStdString() + "' > /dev/null 2>&1"});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    session->pointerMove(600, 400);
    const ProcessResult pinned = runProcess(MIRROWEN_CAPTURE_BIN, {"--pin-clipboard"}, captureOptions());
    ASSERT_EQ(pinned.exitCode, 0) << pinned.err;
    std::optional<QRect> shownAt;
    ASSERT_TRUE(
        WaylandSession::waitFor([&] { return (shownAt = pinPicture()) && shownAt->width() == 200; }, 10000))
        << session->swaymsg({"-t", "get_tree"}).out;
    EXPECT_EQ(shownAt->size(), QSize(200, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The wheel's steps and limits, the window growing around the picture.
    // (wl-copy's server half keeps no output of the test's: it outlives the call.)
    const QPoint centre = shownAt->center();
    ASSERT_TRUE(session->pointerMove(centre.x(), centre.y()));
    const struct {
        int notches, zoom;
    } steps[] = {{1, 110}, {4, 150}, {-6, 90}, {-9, 10}, {-2, 10}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.notches) + " notches to " + std::to_string(step.zoom) + " %");
        // sway keeps the window's top-left corner: the pointer goes back over the picture.
        if (const auto now = pinPicture()) {
            ASSERT_TRUE(session->pointerMove(now->x() + 2, now->y() + 2));
        }
        ASSERT_TRUE(session->pointerWheel(step.notches));
        const QSize size(int(std::lround(2.0 * step.zoom)), int(std::lround(1.0 * step.zoom)));
        EXPECT_TRUE(
            WaylandSession::waitFor([&] { return pinPicture() && pinPicture()->size() == size; }, 5000))
            << (pinPicture() ? pinPicture()->width() : -1);
    }
    ASSERT_TRUE(session->key("1"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return pinPicture() && pinPicture()->width() == 200; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Ctrl and the wheel: half the picture over the output's own background.
    const QRect at = *pinPicture();
    ASSERT_TRUE(session->pointerMove(at.x() + 150, at.y() + 80));
    const QPoint probe(at.x() + 40, at.y() + 30); // layout points on the 1× output
    const QColor own = screen(0).pixelColor(probe);
    EXPECT_EQ(own, picture.pixelColor(40, 30));
    ASSERT_EQ(session->tool("wtype", {"-M", "ctrl"}).exitCode, 0);
    ASSERT_TRUE(session->pointerWheel(-5));
    ASSERT_EQ(session->tool("wtype", {"-m", "ctrl"}).exitCode, 0);
    const QColor expected = Pixels::over(picture.pixelColor(40, 30), 0.5, frozenAt(QPointF(probe)));
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] { return Pixels::close(screen(0).pixelColor(probe), expected, 3); }, 5000))
        << Pixels::describe(screen(0).pixelColor(probe)) << " not " << Pixels::describe(expected);
    screen(0).save(QStringLiteral("/tmp/mirrowen-wayland-pin-faded.png"));
    ASSERT_TRUE(session->key("Escape"));
    EXPECT_TRUE(WaylandSession::waitFor([&] { return !pinPicture(); }, 5000));

    // Text on the clipboard: no pin, 30 and one line.
    ASSERT_EQ(session->tool("sh", {"-c", "printf 只是文字 | wl-copy > /dev/null 2>&1"}).exitCode, 0);
    const ProcessResult refused = runProcess(MIRROWEN_CAPTURE_BIN, {"--pin-clipboard"}, captureOptions());
    EXPECT_EQ(refused.exitCode, 30);
    EXPECT_EQ(refused.err, "mirrowen-capture: 剪贴板上没有图片\n");
    EXPECT_FALSE(pinPicture());
}

} // namespace
