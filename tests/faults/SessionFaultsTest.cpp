// Faults of the session around a capture, provoked for real: the host's stop signals and an X
// server that goes away mid-capture. Every ending has its exit code and at most one line.
#include "support/CaptureFixture.h"
#include "x11/X11WindowServer.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

struct SignalCase {
    int signal;
    const char* name;
};

class StopSignalTest : public CaptureFixture, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignalTest, EndsTheCaptureWithTheCancelCodeAndLeavesNothing)
{
    auto capture = startCapture();
    ::kill(capture->pid(), GetParam().signal);
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty()) << "an overlay window stayed on screen";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                         SignalCase{SIGHUP, "SIGHUP"}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// The window under the pointer is highlighted, then its program dies before the click: the click
// picks from the windows there are now, and the capture still ends with the frozen pixels.
class ClosedWindowTest : public CaptureFixture {};

TEST_F(ClosedWindowTest, AWindowThatClosesBetweenHoverAndClickLeavesACorrectCapture)
{
    BackgroundProcess client("/usr/bin/xlogo", {"-geometry", "400x300+600+300"}, session->options());
    X11WindowServer windows(session->display());
    std::optional<Rect> frame;
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            const auto list = windows.windowList();
            if (list && !list->empty() && list->front().bounds)
                frame = list->front().bounds;
            return frame.has_value();
        },
        20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the frame settles

    auto capture = startCapture("window");
    session->xdotool({"mousemove", "800", "450"});
    session->xdotool({"mousemove", "801", "451"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // hovered and highlighted
    ::kill(client.pid(), SIGKILL);
    ASSERT_TRUE(XSession::waitFor(
        [&] { return windows.windowList().value_or(std::vector<WindowListEntry>{}).empty(); }, 10000));

    session->xdotool({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Either the display under the pointer or the rectangle the window had: frozen pixels in
    // both cases, since the window's own image is gone.
    const QImage out(QString::fromStdString(outPath()));
    if (out.size() == QSize(1920, 1080))
        expectPatternRegion(out, 0, 0, 1920, 1080);
    else
        expectPatternRegion(out, int(frame->x), int(frame->y), int(frame->width), int(frame->height));
}

TEST(DisplayLossTest, AnXServerThatEndsMidCaptureGivesTheErrorCodeAndOneLine)
{
    XSession session({});
    ASSERT_TRUE(session.ok());
    QTemporaryDir dir;
    const QString frozen = dir.filePath("frozen.png");
    ASSERT_TRUE(pattern(1920, 1080).save(frozen));
    BackgroundProcess capture(MIRROWEN_SHOT_BIN,
                              {"--out", dir.filePath("out.png").toStdString(), "--canvas", "0,0,1920,1080",
                               "--shot", "0,0,1920,1080=" + frozen.toStdString()},
                              session.options());
    ASSERT_TRUE(XSession::waitFor([&] { return session.visibleWindows("MirrowenShot").size() == 1; }, 15000));

    session.endServer();
    const ProcessResult r = capture.wait(15000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 和显示服务器的连接断了（DISPLAY=" + session.display() + "）\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("out.png")));
}

} // namespace
