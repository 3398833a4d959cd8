// Monitors that come and go while a capture is up (RandR on X11): one unplugged, one plugged in,
// one resized. The frozen pictures no longer match the monitors, so the capture is cancelled: 10,
// nothing written, nothing left, no window on screen. Never a crash or a hang.
#include "support/XSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MonitorChangeTest, AMonitorThatComesOrGoesCancelsTheCapture)
{
    const struct {
        const char* what;
        std::vector<std::string> xrandr;
    } cases[] = {
        {"the right monitor unplugged", {"--delmonitor", "RIGHT"}},
        {"a third monitor plugged in", {"--setmonitor", "EXTRA", "1280/338x1024/270+3840+0", "none"}},
        {"the right monitor resized",
         {"--delmonitor", "RIGHT", "--setmonitor", "RIGHT", "1280/338x1024/270+1920+0", "none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XSession::Options options;
        options.width = 5120;
        options.monitors = {"LEFT 1920/508x1080/286+0+0 screen", "RIGHT 1920/508x1080/286+1920+0 none"};
        XSession session(options);
        ASSERT_TRUE(session.ok());
        QTemporaryDir runtime, home;
        ProcessOptions environment = session.options();
        environment.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        environment.env.push_back({"HOME", home.path().toStdString()});
        environment.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        const std::string out = home.filePath("out.png").toStdString();
        BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out}, environment);
        ASSERT_TRUE(
            XSession::waitFor([&] { return session.visibleWindows("MirrowenShot").size() == 2; }, 15000))
            << "the overlay never showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        ASSERT_EQ(session.tool("xrandr", c.xrandr).exitCode, 0);
        const ProcessResult r = capture.wait(15000);
        ASSERT_FALSE(r.timedOut) << "the capture went on";
        EXPECT_EQ(r.exitCode, 10) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
        EXPECT_TRUE(QDir(runtime.path()).isEmpty())
            << QDir(runtime.path()).entryList().join(" ").toStdString();
        EXPECT_TRUE(session.visibleWindows("MirrowenShot").empty()) << "an overlay window stayed";
    }
}

} // namespace
