// The whole capture on a real headless KWin (KDE Plasma's compositor), a 1× and a 2× output side
// by side, each with a coloured window in its top right corner: mirrowen-capture, allowed by the
// desktop entry the build writes beside it, copies both outputs through KWin's screenshot interface, the
// overlay covers each with its frozen picture dimmed, a drag on the 2× output and Return give exactly its
// device pixels, Escape gives 10 and leaves nothing behind; without its desktop entry the capture says what
// is missing.
#include "support/KWinSession.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

const QColor leftWindowColour("#c04020");
const QColor rightWindowColour("#2060a0");

QColor dimmed(const QColor& c)
{
    return QColor(int(c.red() * 0.55 + 0.5), int(c.green() * 0.55 + 0.5), int(c.blue() * 0.55 + 0.5));
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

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

class KWinCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!KWinSession::available())
            GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
        ASSERT_TRUE(runtime.isValid() && home.isValid());
        KWinSession::Options options;
        options.scales = {1, 2};
        // The capture is allowed by the entry we ship, the test program (which reads the screen) by
        // one of the session's own.
        options.desktopEntries = {captureEntry()};
        // Where the overlay shows neither its hint nor its tools.
        options.windows = {{"Left", QRect(600, 0, 680, 400)}, {"Right", QRect(1580, 0, 340, 200)}};
        session = std::make_unique<KWinSession>(options);
        ASSERT_TRUE(session->ok()) << session->failure();
        left = session->showWindow("Left", leftWindowColour);
        right = session->showWindow("Right", rightWindowColour);
        ASSERT_TRUE(left && right) << "the windows never showed";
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
        auto capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_CAPTURE_BIN, std::vector<std::string>{"--out", out}, captureOptions());
        const auto dimmedOnBoth = [&] {
            return near(session->screenshot(KWinSession::outputName(0)).pixelColor(1200, 40),
                        dimmed(leftWindowColour)) &&
                   near(session->screenshot(KWinSession::outputName(1)).pixelColor(1200, 60),
                        dimmed(rightWindowColour));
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

    static ProcessResult finish(BackgroundProcess& capture)
    {
        ProcessResult r = capture.wait(15000);
        if (r.timedOut) {
            capture.stop();
            r = capture.wait(2000);
        }
        return r;
    }

    std::unique_ptr<KWinSession> session;
    std::unique_ptr<BackgroundProcess> left;
    std::unique_ptr<BackgroundProcess> right;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

TEST_F(KWinCaptureTest, ADragOnTheDenseOutputExportsItsDevicePixels)
{
    const std::string out = home.filePath("out.png").toStdString();
    auto capture = startCapture(out);
    // 200 × 150 points inside the 2× output's window.
    ASSERT_TRUE(session->pointerDrag(QPoint(1600, 20), QPoint(1800, 170)));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(400, 300));
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(200, 150), QPoint(0, 299), QPoint(399, 299)})
        EXPECT_EQ(exported.pixelColor(p), rightWindowColour) << p.x() << "," << p.y();
    // The frozen pictures went with the capture.
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(KWinCaptureTest, EscapeCancelsAndLeavesNothing)
{
    auto capture = startCapture(home.filePath("out.png").toStdString());
    ASSERT_TRUE(session->key("Escape"));
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The overlay is gone: the desktop shows again.
    EXPECT_TRUE(KWinSession::waitFor(
        [&] {
            return session->screenshot(KWinSession::outputName(1)).pixelColor(1200, 60) == rightWindowColour;
        },
        5000));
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
    EXPECT_EQ(r.err, "mirrowen-capture: 拍不到屏幕：KWin 不允许本程序截屏：缺少允许它的桌面文件（应装有 "
                     "mirrowen-capture.desktop，其中 Exec=" +
                         captureProgram() +
                         "，并写有 X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2）\n");
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

} // namespace
