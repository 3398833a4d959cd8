// The whole capture on a real headless KWin (KDE Plasma's compositor), a 1× and a 2× output side
// by side, each with a coloured window in its top right corner: mirrowen-capture, allowed by the
// desktop entry the build writes beside it, copies both outputs through KWin's screenshot interface, the
// overlay covers each with its frozen picture dimmed, a drag on the 2× output and Return give exactly its
// device pixels, Escape gives 10 and leaves nothing behind; without its desktop entry the capture says what
// is missing, or, with a desktop portal on KWin's bus, takes the portal's screenshot instead (unless
// MIRROWEN_WAYLAND_PIXELS asks for KWin).
#include "support/FakePortal.h"
#include "support/KWinSession.h"
#include "support/Pixels.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

const QColor leftWindowColour("#c04020");
const QColor rightWindowColour("#2060a0");

/// The capture's real path, which KWin matches desktop entries' Exec against.
std::string captureProgram()
{
    std::error_code ignored;
    return std::filesystem::canonical(MIRROWEN_CAPTURE_BIN, ignored).string();
}

/// The capture's desktop entry as the build writes it beside the command, with that command's path.
std::string captureEntry()
{
    return (std::filesystem::path(MIRROWEN_CAPTURE_BIN).parent_path() / "mirrowen-capture.desktop").string();
}

/// The line KWin's refusal ends the capture with.
std::string refusalLine()
{
    return "mirrowen-capture: 拍不到屏幕：KWin 不允许本程序截屏：缺少允许它的桌面文件（应装有 "
           "mirrowen-capture.desktop，其中 Exec=" +
           captureProgram() + "，并写有 X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2）\n";
}

/// KWin with a 1× and a 2× output side by side (1280 × 800 and 640 × 400 points), and the capture
/// on it.
class KWinCaptureFixture : public testing::Test {
protected:
    /// withEntry: the capture is allowed by the entry we ship; the test program (which reads the
    /// screen) is by one of the session's own either way.
    void startSession(bool withEntry, std::vector<KWinSession::Window> windows)
    {
        if (!KWinSession::available())
            GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
        ASSERT_TRUE(runtime.isValid() && home.isValid());
        KWinSession::Options options;
        options.scales = {1, 2};
        if (withEntry)
            options.desktopEntries = {captureEntry()};
        options.windows = std::move(windows);
        session = std::make_unique<KWinSession>(options);
        ASSERT_TRUE(session->ok()) << session->failure();
    }

    ProcessOptions captureOptions() const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        return options;
    }

    /// Starts the capture and waits until both outputs show the overlay: the first output's device
    /// pixel (1200, 40) and the second's (1200, 60) the colours its pictures have there, dimmed.
    std::unique_ptr<BackgroundProcess> startCapture(const std::string& out, const QColor& onFirst,
                                                    const QColor& onSecond, const ProcessOptions& options)
    {
        // Over no window: the overlay highlights the window under the pointer.
        EXPECT_TRUE(session->pointerMove(10, 790));
        auto capture = std::make_unique<BackgroundProcess>(MIRROWEN_CAPTURE_BIN,
                                                           std::vector<std::string>{"--out", out}, options);
        const auto dimmedOnBoth = [&] {
            return Pixels::close(session->screenshot(KWinSession::outputName(0)).pixelColor(1200, 40),
                                 Pixels::dimmed(onFirst)) &&
                   Pixels::close(session->screenshot(KWinSession::outputName(1)).pixelColor(1200, 60),
                                 Pixels::dimmed(onSecond));
        };
        bool ended = false;
        const bool covered = KWinSession::waitFor(
                                 [&] {
                                     ended = !capture->running();
                                     return ended || dimmedOnBoth();
                                 },
                                 15000) &&
                             !ended;
        EXPECT_TRUE(covered) << (ended ? "the capture ended: " + capture->wait(0).err
                                       : std::string("the overlay never covered both outputs"));
        if (!covered) {
            session->screenshot(KWinSession::outputName(0)).save("/tmp/mirrowen-kwin-1.png");
            session->screenshot(KWinSession::outputName(1)).save("/tmp/mirrowen-kwin-2.png");
        }
        return capture;
    }

    bool runtimeEmpty() const
    {
        return QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    }

    std::unique_ptr<KWinSession> session;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

class KWinCaptureTest : public KWinCaptureFixture {
protected:
    void SetUp() override
    {
        // Where the overlay shows neither its hint nor its tools.
        startSession(true, {{"Left", QRect(600, 0, 680, 400)}, {"Right", QRect(1580, 0, 340, 200)}});
        if (IsSkipped() || HasFatalFailure())
            return;
        left = session->showWindow("Left", leftWindowColour);
        right = session->showWindow("Right", rightWindowColour);
        ASSERT_TRUE(left && right) << "the windows never showed";
    }

    /// The capture, showing the windows KWin copied.
    std::unique_ptr<BackgroundProcess> startCapture(const std::string& out)
    {
        return KWinCaptureFixture::startCapture(out, leftWindowColour, rightWindowColour, captureOptions());
    }

    std::unique_ptr<BackgroundProcess> left;
    std::unique_ptr<BackgroundProcess> right;
};

TEST_F(KWinCaptureTest, ADragOnTheDenseOutputExportsItsDevicePixels)
{
    const std::string out = home.filePath("out.png").toStdString();
    auto capture = startCapture(out);
    // 200 × 150 points inside the 2× output's window.
    ASSERT_TRUE(session->pointerDrag(QPoint(1600, 20), QPoint(1800, 170)));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 300));
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(200, 150), QPoint(0, 299), QPoint(399, 299)})
        EXPECT_EQ(exported.pixelColor(p), rightWindowColour) << p.x() << "," << p.y();
    // The frozen pictures went with the capture.
    EXPECT_TRUE(runtimeEmpty());
}

TEST_F(KWinCaptureTest, EscapeCancelsAndLeavesNothing)
{
    auto capture = startCapture(home.filePath("out.png").toStdString());
    ASSERT_TRUE(session->key("Escape"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(runtimeEmpty());
    // The overlay is gone: the desktop shows again.
    EXPECT_TRUE(KWinSession::waitFor(
        [&] {
            return session->screenshot(KWinSession::outputName(1)).pixelColor(1200, 60) == rightWindowColour;
        },
        5000));
}

// kwin_wayland dying mid-capture (killed outright, as a crash ends it): the capture ends with the
// error code and one line, as on X11, writes nothing and leaves nothing.
TEST_F(KWinCaptureTest, ACompositorThatDiesMidCaptureGivesTheErrorCodeAndOneLine)
{
    auto capture = startCapture(home.filePath("out.png").toStdString());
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
    std::printf("the capture ended %lld ms after kwin_wayland was killed\n",
                static_cast<long long>(took.count()));
}

// An output switched off while the overlay is up: its frozen picture no longer matches, so the
// capture is cancelled: 10, nothing written or left, as on X11.
TEST_F(KWinCaptureTest, AnOutputSwitchedOffCancelsTheCapture)
{
    auto capture = startCapture(home.filePath("out.png").toStdString());
    ASSERT_TRUE(session->disableOutput(1));
    const ProcessResult r = capture->wait(10000);
    ASSERT_FALSE(r.timedOut) << "the capture went on";
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(runtimeEmpty());
}

// KWin refuses a capture it has no desktop entry for (a KWin of its own, which knows only the
// test program's): the capture ends at once with the line that tells what to install.
TEST(KWinCaptureRefusalTest, WithoutItsDesktopEntryTheCaptureSaysWhatIsMissing)
{
    if (!KWinSession::available())
        GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
    KWinSession session(KWinSession::Options{});
    ASSERT_TRUE(session.ok()) << session.failure();
    QTemporaryDir runtime, home;
    ASSERT_TRUE(runtime.isValid() && home.isValid());
    ProcessOptions options = session.options();
    options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
    options.env.push_back({"HOME", home.path().toStdString()});
    options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
    options.timeoutMs = 15000;
    const ProcessResult r =
        runProcess(MIRROWEN_CAPTURE_BIN, {"--out", home.filePath("out.png").toStdString()}, options);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, refusalLine());
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// KWin without our desktop entry, and a desktop portal on its bus whose screenshot is a picture of
// the whole layout at density 2, in colours KWin never shows: the first output in one, the second in
// another with a square of a third where the case drags (200 × 150 points from (1600, 20)), the
// corner no output covers black.
const QColor portalFirst("#30a050");
const QColor portalSecond("#8040b0");
const QColor portalSquare("#e0c020");

class KWinPortalFallbackTest : public KWinCaptureFixture {
protected:
    void SetUp() override
    {
        startSession(false, {});
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(pictures.isValid());
        QImage picture(3840, 1600, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.fillRect(0, 0, 2560, 1600, portalFirst);
        painter.fillRect(2560, 0, 1280, 800, portalSecond);
        painter.fillRect(3200, 40, 400, 300, portalSquare);
        painter.end();
        shot = pictures.filePath("Screenshot.png").toStdString();
        ASSERT_TRUE(picture.save(QString::fromStdString(shot), "PNG"));
        portal = std::make_unique<FakePortal>(session->busAddress(),
                                              FakePortal::Script::answering(0, FakePortal::fileUri(shot)));
        ASSERT_TRUE(portal->ok());
    }

    std::string out() const { return home.filePath("out.png").toStdString(); }

    QTemporaryDir pictures;
    std::string shot;
    std::unique_ptr<FakePortal> portal;
};

TEST_F(KWinPortalFallbackTest, WhenKWinRefusesThePortalsPictureIsExported)
{
    ProcessOptions options = captureOptions();
    options.unset.push_back("MIRROWEN_WAYLAND_PIXELS");
    // Both outputs show the portal's colours, not KWin's desktop.
    auto capture = startCapture(out(), portalFirst, portalSecond, options);
    if (HasFailure())
        return;
    ASSERT_TRUE(session->pointerDrag(QPoint(1600, 20), QPoint(1800, 170)));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The square, at the 2× output's device pixels: one pixel off and an edge shows its surroundings.
    const QImage exported(QString::fromStdString(out()));
    ASSERT_EQ(exported.size(), QSize(400, 300));
    int wrong = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < exported.height(); ++y)
        for (int x = 0; x < exported.width(); ++x)
            if (exported.pixelColor(x, y) != portalSquare && wrong++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(wrong, 0) << "the first at " << first.x() << "," << first.y() << ": "
                        << exported.pixelColor(first).name().toStdString();
    // One screenshot for both outputs, its file read and removed, the frozen pictures gone.
    EXPECT_EQ(portal->screenshotsAsked(), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(shot)));
    EXPECT_TRUE(runtimeEmpty());
}

// Asked for KWin, the capture takes KWin's refusal as it is and leaves the portal alone.
TEST_F(KWinPortalFallbackTest, AskedForKWinTheCaptureDoesNotTurnToThePortal)
{
    ProcessOptions options = captureOptions();
    options.env.push_back({"MIRROWEN_WAYLAND_PIXELS", "kwin"});
    options.timeoutMs = 15000;
    const ProcessResult r = runProcess(MIRROWEN_CAPTURE_BIN, {"--out", out()}, options);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, refusalLine());
    EXPECT_EQ(portal->screenshotsAsked(), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_FALSE(std::filesystem::exists(out()));
    EXPECT_TRUE(runtimeEmpty());
}

} // namespace
