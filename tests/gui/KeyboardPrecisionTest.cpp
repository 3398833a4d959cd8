// Arrow keys and the colour key on a real X11 session: the pointer moved by device pixels before
// a drag, the selection moved and its right and bottom edges moved, each checked through the
// export's pixels at 100 %, 150 % and 200 %; C and Shift+C against the frozen screen's colours.
#include "support/CaptureFixture.h"
#include "support/ClipboardManager.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

class KeyboardPrecisionTest : public CaptureFixture {
protected:
    static void keys(const std::vector<std::string>& names)
    {
        std::vector<std::string> arguments{"key", "--delay", "30"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        session->xdotool(arguments);
    }

    static std::string clipboardText()
    {
        return session->tool("xclip", {"-selection", "clipboard", "-o"}).out;
    }
};

TEST_F(KeyboardPrecisionTest, ArrowsPlaceTheDragsStartMoveTheSelectionAndItsEdgesToTheDevicePixel)
{
    const struct {
        std::string scale, points;
    } densities[] = {{"1", "1920,1080"}, {"1.5", "1280,720"}, {"2", "960,540"}};
    for (const auto& d : densities) {
        SCOPED_TRACE("QT_SCALE_FACTOR=" + d.scale);
        auto capture = startScaledCapture(d.scale, d.points, "window");
        // The pointer at device pixel (601, 401), then three pixels right and ten down by keys;
        // the press comes where the pointer now is, without moving it.
        session->xdotool({"mousemove", "601", "401"});
        keys({"Right", "Right", "Right", "shift+Down"});
        session->xdotool({"mousedown", "1"});
        session->xdotool({"mousemove", "900", "600"});
        session->xdotool({"mousemove", "1201", "801"});
        session->xdotool({"mouseup", "1"});
        int x = 604, y = 411, w = 1201 - 604, h = 801 - 411;

        // The selection moves and grows by device pixels, whatever a pixel is in points.
        const struct {
            std::string key;
            int dx, dy, dw, dh;
        } steps[] = {
            {"Right", 1, 0, 0, 0},       {"shift+Left", -10, 0, 0, 0},    {"Up", 0, -1, 0, 0},
            {"shift+Down", 0, 10, 0, 0}, {"alt+Right", 0, 0, 1, 0},       {"alt+Left", 0, 0, -1, 0},
            {"alt+Left", 0, 0, -1, 0},   {"alt+shift+Down", 0, 0, 0, 10}, {"alt+Up", 0, 0, 0, -1},
        };
        for (const auto& step : steps) {
            keys({step.key});
            x += step.dx;
            y += step.dy;
            w += step.dw;
            h += step.dh;
        }
        session->xdotool({"mousemove", "300", "1000"}); // the loupe away from the frame
        // On screen: the frame follows, its first clear pixel where the keys put it.
        EXPECT_TRUE(session->waitForPixel(
            x, y + 50, [&](const QColor& c) { return c == patternAt(x, y + 50); }, 5000))
            << "the clear area does not start at " << x;
        session->screenshot().save(QString::fromStdString("/tmp/mirrowen-gui-arrows-" + d.scale + ".png"));

        session->xdotool({"key", "Return"});
        const ProcessResult r = finish(*capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const QImage out = QImage(QString::fromStdString(outPath())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(out.size(), QSize(w, h));
        EXPECT_TRUE(out == pattern(1920, 1080).copy(x, y, w, h))
            << "top-left pixel from " << out.pixelColor(0, 0).red() + 256 * (out.pixelColor(0, 0).blue() >> 4)
            << "," << out.pixelColor(0, 0).green() + 256 * (out.pixelColor(0, 0).blue() & 0x0f);
    }
}

TEST_F(KeyboardPrecisionTest, CCopiesTheColourUnderThePointerAndTheCopyOutlivesTheCapture)
{
    auto capture = startCapture("window");
    const struct {
        int x, y;
        std::string key, expected;
    } cases[] = {
        {300, 200, "c", "#2CC810"},                  // patternAt(300, 200)
        {1000, 700, "shift+c", "rgb(232, 188, 50)"}, // patternAt(1000, 700)
        {999, 700, "c", "#E7BC32"},                  // the pixel beside it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        session->xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)});
        keys({c.key});
        EXPECT_TRUE(XSession::waitFor([&] { return clipboardText() == c.expected; }, 5000))
            << clipboardText();
    }
    // An arrow moves the pointer a pixel left: the copy is of the pixel there.
    keys({"Left", "c"});
    EXPECT_TRUE(XSession::waitFor([&] { return clipboardText() == "#E6BC32"; }, 5000)) << clipboardText();
    session->screenshot().save("/tmp/mirrowen-gui-colour.png");

    session->xdotool({"key", "Escape"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(clipboardText(), "#E6BC32") << "the colour died with the capture";
}

TEST_F(KeyboardPrecisionTest, TheColourIsHandedToARunningClipboardManager)
{
    if (!clipboardManagerInstalled())
        GTEST_SKIP() << "xfsettingsd or dbus-run-session is not installed";
    const auto manager = startClipboardManager(*session);
    ASSERT_TRUE(manager) << "no clipboard manager";
    auto capture = startCapture("window");
    session->xdotool({"mousemove", "300", "200"});
    keys({"c"});
    EXPECT_TRUE(XSession::waitFor([&] { return clipboardText() == "#2CC810"; }, 5000)) << clipboardText();
    // Return without a selection: the whole display is written, and the colour stays.
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(clipboardText(), "#2CC810") << "the manager did not keep the colour";
}

} // namespace
