// The overlay's own window surface on a real X server, with the server's shared memory, without
// it, and over TCP as a display on another machine is reached (no descriptors can pass): the
// frozen screen shows dimmed, a selection shows it as it was, and a window that covered the
// overlay for a moment leaves nothing behind when it goes.
#include "support/CaptureFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Server {
    const char* name;
    std::vector<std::string> arguments;
    /// The program reaches the server as localhost:N, over TCP.
    bool overTcp = false;
};

class OverlaySurfaceTest : public testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        XSession::Options options;
        options.serverArguments = GetParam().arguments;
        session = std::make_unique<XSession>(options);
        ASSERT_TRUE(session->ok()) << "no X session";
        ASSERT_TRUE(pattern(1920, 1080).save(dir.filePath("frozen.png")));
        session->xdotool({"mousemove", "960", "540"});
    }

    std::unique_ptr<BackgroundProcess> startCapture()
    {
        const std::vector<std::string> arguments{
            "--out",    dir.filePath("out.png").toStdString(),
            "--canvas", "0,0,1920,1080",
            "--shot",   "0,0,1920,1080=" + dir.filePath("frozen.png").toStdString()};
        ProcessOptions options = session->options();
        if (GetParam().overTcp)
            options.env = {{"DISPLAY", "localhost" + session->display()}};
        return std::make_unique<BackgroundProcess>(MIRROWEN_SHOT_BIN, arguments, options);
    }

    /// The frozen pixel under the overlay's dimming (45 % black).
    static QColor dimmed(int x, int y)
    {
        const QColor c = patternAt(x, y);
        const auto dim = [](int v) { return v * 140 / 255; };
        return QColor(dim(c.red()), dim(c.green()), dim(c.blue()));
    }

    static bool near(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    }

    bool shows(int x, int y, const QColor& wanted, int timeoutMs = 10000) const
    {
        return session->waitForPixel(
            x, y, [&](const QColor& c) { return near(c, wanted); }, timeoutMs);
    }

    std::unique_ptr<XSession> session;
    QTemporaryDir dir;
};

TEST_P(OverlaySurfaceTest, ShowsTheFrozenScreenAndRepaintsWhatWasCovered)
{
    auto capture = startCapture();
    // Away from the loupe (at the pointer) and the hint (bottom centre).
    for (const QPoint p : {QPoint(300, 300), QPoint(1700, 150), QPoint(100, 1000), QPoint(1919, 1079)})
        EXPECT_TRUE(shows(p.x(), p.y(), dimmed(p.x(), p.y())))
            << "dimmed frozen pixel at " << p.x() << "," << p.y();

    // A selection shows the frozen pixels as they were, the rest stays dimmed.
    session->xdotool({"mousemove", "1200", "600", "mousedown", "1", "mousemove", "1400", "800"});
    session->xdotool({"mousemove", "1600", "900", "mouseup", "1"});
    EXPECT_TRUE(shows(1400, 700, patternAt(1400, 700)));
    EXPECT_TRUE(shows(1100, 700, dimmed(1100, 700)));

    // A window of another program above the overlay for a moment (override-redirect, as popups
    // and notifications are): once it is gone, the overlay's pixels are back.
    auto popup = std::make_unique<BackgroundProcess>(
        "xlogo", std::vector<std::string>{"-geometry", "400x300+200+200", "-xrm", "*overrideRedirect: true"},
        session->options());
    EXPECT_TRUE(session->waitForPixel(
        300, 300, [&](const QColor& c) { return !near(c, dimmed(300, 300)); }, 10000))
        << "the popup never showed";
    popup.reset();
    EXPECT_TRUE(shows(300, 300, dimmed(300, 300))) << "the uncovered part was not painted again";
    EXPECT_TRUE(shows(590, 490, dimmed(590, 490)));

    session->xdotool({"key", "Escape"});
    session->xdotool({"key", "Escape"});
    const ProcessResult result = capture->wait(15000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 10) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, OverlaySurfaceTest,
                         testing::Values(Server{"SharedMemory", {}},
                                         Server{"WithoutSharedMemory", {"-extension", "MIT-SHM"}},
                                         Server{"OverTcp", {"-listen", "tcp"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
