// Faults of the session around a capture, provoked for real: the host's stop signals and an X
// server that goes away mid-capture. Every ending has its exit code and at most one line.
#include "support/CaptureFixture.h"
#include "x11/X11WindowServer.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdlib>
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

// A session without a session bus (a bare startx, ssh -X): libdbus would autolaunch one through
// dbus-launch, whose daemon outlives the program. It runs /usr/bin/dbus-launch, else the first
// dbus-launch on PATH; where Debian's dbus-x11 is not installed, a stand-in first on PATH notes
// every call, so that no attempt goes unseen.
class NoSessionBusTest : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("runtime")));
        QFile::setPermissions(dir.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile launcher(dir.filePath("bin/dbus-launch"));
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write(
            ("#!/bin/sh\necho \"$*\" >> '" + dir.filePath("launched").toStdString() + "'\nexit 1\n").c_str());
        launcher.close();
        launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ProcessOptions withoutBus() const
    {
        ProcessOptions options = captureOptions();
        options.unset.push_back("DBUS_SESSION_BUS_ADDRESS");
        options.env.emplace_back("XDG_RUNTIME_DIR", dir.filePath("runtime").toStdString());
        options.env.emplace_back("PATH", dir.filePath("bin").toStdString() + ":" + std::getenv("PATH"));
        return options;
    }

    bool launched() const { return QFile::exists(dir.filePath("launched")); }
    QStringList runtimeEntries() const
    {
        return QDir(dir.filePath("runtime"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir dir;
};

TEST_F(NoSessionBusTest, NoProgramStartsABusOfItsOwn)
{
    // A plain Qt program showing a window: the stand-in sees libdbus autolaunch.
    {
        BackgroundProcess plain(MIRROWEN_TESTAPP_BIN, {"--title", "plain", "--geometry", "200x100+50+50"},
                                withoutBus());
        ASSERT_TRUE(XSession::waitFor([&] { return launched(); }, 15000)) << "the stand-in is never reached";
        plain.stop();
    }
    ASSERT_TRUE(QFile::remove(dir.filePath("launched")));

    const std::string frozen = frozenDir->filePath("frozen.png").toStdString();
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::string> keys; // pressed once the window shows
        int exitCode;
    } cases[] = {
        {"the overlay, cancelled", MIRROWEN_SHOT_BIN, captureArguments(), {"Escape"}, 10},
        {"the overlay, written", MIRROWEN_SHOT_BIN, captureArguments("screen"), {"Return"}, 0},
        {"the whole capture command, cancelled", MIRROWEN_CAPTURE_BIN, {"--out", outPath()}, {"Escape"}, 10},
        {"a pin, closed", MIRROWEN_SHOT_BIN, {"--pin", frozen, "--at", "100,100", "--scale", "4"}, {}, 0},
    };
    for (const auto& c : cases) {
        QFile::remove(QString::fromStdString(outPath()));
        BackgroundProcess program(c.program, c.arguments, withoutBus());
        ASSERT_TRUE(
            XSession::waitFor([&] { return !session->visibleWindows("MirrowenShot").empty(); }, 15000))
            << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the grab, and any bus lookup
        if (c.keys.empty()) {
            // A pin closes on a right press over it.
            session->xdotool({"mousemove", "150", "150", "click", "3"});
        }
        for (const std::string& key : c.keys)
            session->xdotool({"key", key});
        const ProcessResult r = finish(program);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_FALSE(launched()) << c.what << ": a session bus was autolaunched";
        EXPECT_EQ(runtimeEntries(), QStringList()) << c.what;
    }
}

// The capture command killed outright (SIGKILL, as an out-of-memory killer or a crashed host
// does) while its overlay is up: the overlay goes on, and as it ends it removes the frozen
// images the command had handed it, which nothing else would remove before the next capture.
class DyingLauncherTest : public CaptureFixture {
protected:
    QStringList runtimeEntries() const
    {
        return QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QTemporaryDir runtime;
};

/// The pid of the one child of pid.
std::optional<int> onlyChild(int pid)
{
    QFile children(QString("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
    if (pids.size() != 1 || pids.front().isEmpty())
        return std::nullopt;
    return pids.front().toInt();
}

TEST_F(DyingLauncherTest, TheOverlayRemovesTheFrozenImagesOfAKilledCaptureAsItEnds)
{
    const struct {
        const char* key;
        bool writes;
    } cases[] = {{"Escape", false}, {"Return", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QFile::remove(QString::fromStdString(outPath()));
        ProcessOptions options = captureOptions();
        options.env.emplace_back("XDG_RUNTIME_DIR", runtime.path().toStdString());
        BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", outPath()}, options);
        ASSERT_TRUE(
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the keyboard grab
        const std::optional<int> overlay = onlyChild(capture.pid());
        ASSERT_TRUE(overlay.has_value());
        const QStringList folders = QDir(runtime.path()).entryList({"mirrowen-capture-*"}, QDir::Dirs);
        ASSERT_EQ(folders.size(), 1);
        EXPECT_FALSE(QDir(runtime.filePath(folders.front())).entryList(QDir::Files).isEmpty());

        ::kill(capture.pid(), SIGKILL);
        capture.wait(5000);
        // The overlay stays, with the frozen images under it, until the user is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(processGone(*overlay));
        EXPECT_TRUE(QDir(runtime.filePath(folders.front())).exists());

        session->xdotool({"key", c.key});
        EXPECT_TRUE(XSession::waitFor([&] { return processGone(*overlay); }, 15000))
            << "the overlay did not end";
        if (!processGone(*overlay))
            ::kill(*overlay, SIGKILL);
        EXPECT_EQ(QFile::exists(QString::fromStdString(outPath())), c.writes);
        // The killed command's lock file stays (it is free: the next capture takes it); nothing else.
        EXPECT_EQ(runtimeEntries(), QStringList{"mirrowen-capture.lock"});
        EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
    }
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
