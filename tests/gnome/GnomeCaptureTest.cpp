// The whole capture on a real headless GNOME Shell, at every scale of both of mutter's layout modes:
// the capture takes its frozen pictures from GNOME's screen cast (or its desktop portal), the
// overlay covers every monitor whole with its own picture dimmed, Return exports the focused monitor
// at its device size, a drag exports exactly the device pixels inside its frame (across monitors
// too), nothing is left behind; the portal's permission, stored as refused or not yet asked, is
// explained on standard error, as is the X11 path on GNOME's Xwayland; and the shell killed under
// the overlay ends the capture with one line.
#include "support/GnomeSession.h"
#include "support/Pixels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr unsigned returnKey = 0xff0d;
constexpr unsigned escapeKey = 0xff1b;

struct ScaleCase {
    const char* name;
    GnomeSession::Layout layout;
    std::vector<GnomeSession::Monitor> monitors;
    /// MIRROWEN_WAYLAND_PIXELS: GNOME's screen cast, or the portal's screenshot.
    const char* pixels = "screencast";
};

std::string caseName(const testing::TestParamInfo<ScaleCase>& info)
{
    return info.param.name;
}

class GnomeCaptureFixture {
protected:
    void startSession(GnomeSession::Options options)
    {
        if (!GnomeSession::available())
            GTEST_SKIP() << "gnome-shell (or its portal, PipeWire, gjs) is not installed";
        ASSERT_TRUE(runtime.isValid() && home.isValid());
        session = std::make_unique<GnomeSession>(std::move(options));
        ASSERT_TRUE(session->ok()) << session->failure();
    }

    ProcessOptions captureOptions() const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        // GNOME's screen cast unless a test asks for the portal (the default, and slower).
        options.env.push_back({"MIRROWEN_WAYLAND_PIXELS", "screencast"});
        return options;
    }

    /// Nothing of ours is left in the runtime folder. dconf's folder is the desktop's own: Qt's
    /// GTK theme reads GNOME's settings through dconf, which keeps it in every session.
    /// Presses Return until the capture ends: on a loaded machine GNOME may give the overlay the
    /// keyboard a moment after it shows, and a key before that goes elsewhere.
    ProcessResult returnUntilEnded(BackgroundProcess& capture)
    {
        for (int i = 0; i < 10 && capture.running(); ++i) {
            EXPECT_TRUE(session->key(returnKey));
            GnomeSession::waitFor([&] { return !capture.running(); }, 2000);
        }
        return waitOrStop(capture, 5000);
    }

    bool runtimeEmpty() const
    {
        QStringList left = QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        left.removeAll(QStringLiteral("dconf"));
        return left.isEmpty();
    }

    std::unique_ptr<GnomeSession> session;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

const QColor background("#305080");

class GnomeScaleTest : public GnomeCaptureFixture, public testing::TestWithParam<ScaleCase> {
protected:
    void SetUp() override
    {
        GnomeSession::Options options;
        options.layout = GetParam().layout;
        options.monitors = GetParam().monitors;
        options.background = background;
        startSession(options);
    }

    /// The first row below the top bar on the primary monitor's picture, at its middle column.
    static int belowTopBar(const QImage& picture, const QRect& monitor)
    {
        const int x = monitor.center().x();
        for (int y = monitor.top(); y < monitor.top() + monitor.height() / 4; ++y)
            if (Pixels::close(picture.pixelColor(x, y), background, 3))
                return y;
        return -1;
    }
};

TEST_P(GnomeScaleTest, TheOverlayShowsEveryMonitorWholeAndReturnExportsItsDevicePixels)
{
    const QImage before = session->screenshot();
    ASSERT_FALSE(before.isNull());
    const size_t count = GetParam().monitors.size();
    const QRect primary = session->pictureRect(0);
    const int barEnd = belowTopBar(before, primary);
    ASSERT_GT(barEnd, primary.top()) << "no top bar above the background";

    const std::string out = home.filePath("out.png").toStdString();
    ProcessOptions options = captureOptions();
    options.env.push_back({"MIRROWEN_WAYLAND_PIXELS", GetParam().pixels});
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out}, options);
    // Covered: every monitor's middle and far corner dimmed, and the primary one's top bar ends
    // where it did, so that no picture is magnified or moved.
    const auto covered = [&](const QImage& shot) {
        for (size_t i = 0; i < count; ++i) {
            const QRect r = session->pictureRect(i);
            for (const QPoint p :
                 {r.center(), r.bottomRight() - QPoint(3, 3), QPoint(r.left() + 3, r.bottom() - 3)})
                if (!Pixels::close(shot.pixelColor(p), Pixels::dimmed(background), 4))
                    return false;
        }
        const QPoint below(primary.center().x(), barEnd + 1), above(primary.center().x(), barEnd - 2);
        return Pixels::close(shot.pixelColor(below), Pixels::dimmed(background), 4) &&
               Pixels::close(shot.pixelColor(above), Pixels::dimmed(before.pixelColor(above)), 4);
    };
    QImage shot;
    bool ended = false;
    const bool shown = GnomeSession::waitFor(
        [&] {
            ended = !capture.running();
            shot = session->screenshot();
            return ended || (!shot.isNull() && covered(shot));
        },
        30000);
    if (!shown || ended)
        shot.save(QString("/tmp/mirrowen-gnome-%1.png").arg(GetParam().name));
    ASSERT_TRUE(shown && !ended) << (ended ? "the capture ended: " + capture.wait(0).err + session->failure()
                                           : std::string("the overlay never covered every monitor whole"));

    const ProcessResult result = returnUntilEnded(capture);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const QImage exported(QString::fromStdString(out));
    ASSERT_FALSE(exported.isNull());
    // The focused monitor is the primary one: its whole device size, its pixels as GNOME drew them
    // (the stage picture is at its density wherever its scale is the largest).
    const GnomeSession::Monitor& first = GetParam().monitors.front();
    EXPECT_EQ(exported.size(), first.mode);
    const double perDevice = double(primary.width()) / first.mode.width();
    for (const QPoint p : {QPoint(10, 10), QPoint(first.mode.width() / 2, first.mode.height() / 2),
                           QPoint(first.mode.width() - 4, first.mode.height() - 4),
                           QPoint(first.mode.width() / 2, int((barEnd - primary.top()) / perDevice) - 3)}) {
        SCOPED_TRACE("at " + std::to_string(p.x()) + "," + std::to_string(p.y()));
        const QPoint inPicture(primary.left() + int(p.x() * perDevice),
                               primary.top() + int(p.y() * perDevice));
        EXPECT_TRUE(
            Pixels::near(exported.pixelColor(p), before.pixelColor(inPicture), perDevice == 1 ? 0 : 6));
    }
    EXPECT_TRUE(runtimeEmpty())
        << "left behind in the runtime folder: "
        << QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(" ").toStdString();
}

using Layout = GnomeSession::Layout;
INSTANTIATE_TEST_SUITE_P(
    Scales, GnomeScaleTest,
    testing::Values(
        ScaleCase{"PhysicalAt1", Layout::physical, {{QSize(1280, 800), 1}}},
        ScaleCase{"PhysicalAt2", Layout::physical, {{QSize(1920, 1080), 2}}},
        ScaleCase{"PhysicalAt2Beside1", Layout::physical, {{QSize(1920, 1080), 2}, {QSize(1280, 800), 1}}},
        ScaleCase{"PhysicalAt1Beside2", Layout::physical, {{QSize(1280, 800), 1}, {QSize(1920, 1080), 2}}},
        ScaleCase{"LogicalAt1", Layout::logical, {{QSize(1280, 800), 1}}},
        ScaleCase{"LogicalAt125", Layout::logical, {{QSize(1920, 1080), 1.25}}},
        ScaleCase{"LogicalAt15", Layout::logical, {{QSize(1920, 1080), 1.5}}},
        ScaleCase{"LogicalAt2", Layout::logical, {{QSize(1920, 1080), 2}}},
        ScaleCase{"LogicalAt15Beside1", Layout::logical, {{QSize(1920, 1080), 1.5}, {QSize(1280, 800), 1}}},
        ScaleCase{"PortalPhysicalAt2Beside1",
                  Layout::physical,
                  {{QSize(1920, 1080), 2}, {QSize(1280, 800), 1}},
                  "portal"},
        ScaleCase{"PortalLogicalAt15Beside1",
                  Layout::logical,
                  {{QSize(1920, 1080), 1.5}, {QSize(1280, 800), 1}},
                  "portal"}),
    caseName);

struct DragCase {
    const char* name;
    GnomeSession::Layout layout;
    std::vector<GnomeSession::Monitor> monitors;
    /// Press and release, on the stage (the layout's units).
    QPoint from;
    QPoint to;
};

class GnomeDragTest : public GnomeCaptureFixture, public testing::TestWithParam<DragCase> {
protected:
    void SetUp() override
    {
        GnomeSession::Options options;
        options.layout = GetParam().layout;
        options.monitors = GetParam().monitors;
        // GNOME's wallpaper: every pixel of a region tells where it came from.
        options.wallpaper = true;
        startSession(options);
    }
};

TEST_P(GnomeDragTest, ADragThenReturnExportsExactlyTheDevicePixelsInsideItsFrame)
{
    const QImage before = session->screenshot();
    ASSERT_FALSE(before.isNull());
    const std::string out = home.filePath("out.png").toStdString();
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out}, captureOptions());
    // Shown once the first monitor's middle is dimmed.
    const QRect first = session->pictureRect(0);
    const QPoint probe(first.left() + first.width() / 3, first.top() + first.height() * 2 / 3);
    ASSERT_TRUE(GnomeSession::waitFor(
        [&] {
            const QImage shot = session->screenshot();
            return !capture.running() ||
                   (!shot.isNull() &&
                    Pixels::close(shot.pixelColor(probe), Pixels::dimmed(before.pixelColor(probe)), 4));
        },
        30000));
    ASSERT_TRUE(capture.running()) << capture.wait(0).err;
    ASSERT_TRUE(session->pointerDrag(GetParam().from, GetParam().to));
    const ProcessResult result = returnUntilEnded(capture);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QImage exported = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    const double d = session->stageDensity();
    const QRect expected(
        QPoint(int(std::lround(GetParam().from.x() * d)), int(std::lround(GetParam().from.y() * d))),
        QPoint(int(std::lround(GetParam().to.x() * d)) - 1, int(std::lround(GetParam().to.y() * d)) - 1));
    ASSERT_EQ(exported.size(), expected.size());
    int wrong = 0;
    QPoint firstWrong(-1, -1);
    for (int y = 0; y < exported.height(); ++y)
        for (int x = 0; x < exported.width(); ++x)
            if (exported.pixel(x, y) != before.pixel(expected.left() + x, expected.top() + y) && wrong++ == 0)
                firstWrong = QPoint(x, y);
    EXPECT_EQ(wrong, 0) << "pixels unlike the screen's, the first at " << firstWrong.x() << ","
                        << firstWrong.y();
    EXPECT_TRUE(runtimeEmpty());
}

INSTANTIATE_TEST_SUITE_P(Drags, GnomeDragTest,
                         testing::Values(DragCase{"AtAFractionalScale",
                                                  Layout::logical,
                                                  {{QSize(1920, 1080), 1.5}},
                                                  QPoint(200, 300),
                                                  QPoint(600, 600)},
                                         DragCase{"FromOneMonitorIntoTheOther",
                                                  Layout::physical,
                                                  {{QSize(1280, 800), 1}, {QSize(1280, 800), 1}},
                                                  QPoint(1000, 300),
                                                  QPoint(1500, 600)}),
                         [](const testing::TestParamInfo<DragCase>& info) {
                             return std::string(info.param.name);
                         });

class GnomePermissionTest : public GnomeCaptureFixture, public testing::Test {};

TEST_F(GnomePermissionTest, AStoredRefusalSaysHowToAllowAgainAtOnce)
{
    GnomeSession::Options options;
    options.permission = GnomeSession::Permission::refused;
    startSession(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    ProcessOptions o = captureOptions();
    o.env.push_back({"MIRROWEN_WAYLAND_PIXELS", "portal"});
    o.timeoutMs = 15000;
    const ProcessResult r =
        runProcess(MIRROWEN_CAPTURE_BIN, {"--out", home.filePath("out.png").toStdString()}, o);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("mirrowen-capture: 拍不到屏幕：截图被拒绝了", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("PermissionStore.SetPermission screenshot true screenshot '' \"['yes']\""),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(QFile::exists(home.filePath("out.png")));
    EXPECT_TRUE(runtimeEmpty());
}

TEST_F(GnomePermissionTest, WaitingForTheDialogIsSaidAtOnceAndEscapeThenCancels)
{
    GnomeSession::Options options;
    options.permission = GnomeSession::Permission::unasked;
    startSession(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string out = home.filePath("out.png").toStdString();
    ProcessOptions o = captureOptions();
    o.env.push_back({"MIRROWEN_WAYLAND_PIXELS", "portal"});
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out}, o);
    // GNOME's dialog shows; Escape on it refuses, and the refusal is explained.
    const QImage before = session->screenshot();
    ASSERT_TRUE(GnomeSession::waitFor(
        [&] {
            const QImage shot = session->screenshot();
            const QRect r = session->pictureRect(0);
            return !shot.isNull() && !Pixels::close(shot.pixelColor(r.center()), background, 4);
        },
        15000))
        << "no dialog showed";
    ASSERT_TRUE(capture.running());
    ASSERT_TRUE(session->key(escapeKey));
    const ProcessResult r = waitOrStop(capture, 15000);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err.rfind("mirrowen-capture: 等你允许截图：", 0), 0u) << r.err;
    const std::size_t second = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.find('\n', second), r.err.size() - 1) << "more than one line after the wait: " << r.err;
    EXPECT_NE(r.err.find("mirrowen-capture: 拍不到屏幕：", second), std::string::npos) << r.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    EXPECT_TRUE(runtimeEmpty());
}

TEST_F(GnomePermissionTest, ForcedOntoGnomesXwaylandItSaysToRunNatively)
{
    if (!GnomeSession::xwaylandAvailable())
        GTEST_SKIP() << "Xwayland is not installed";
    GnomeSession::Options options;
    options.xwayland = true;
    startSession(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    ProcessOptions o = captureOptions();
    o.env.push_back({"MIRROWEN_DESKTOP", "x11"});
    o.timeoutMs = 15000;
    const ProcessResult r =
        runProcess(MIRROWEN_CAPTURE_BIN, {"--out", home.filePath("out.png").toStdString()}, o);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "mirrowen-capture: 拍不到屏幕：GNOME 不让 X 程序读取屏幕（Xwayland 拒绝了）；去掉 "
                     "MIRROWEN_DESKTOP=x11，让本程序直接在 Wayland 上运行\n");
    EXPECT_TRUE(runtimeEmpty());
}

class GnomeShellDeathTest : public GnomeCaptureFixture, public testing::Test {};

TEST_F(GnomeShellDeathTest, TheShellKilledMidCaptureEndsItWithOneLineAndNothingLeft)
{
    GnomeSession::Options options;
    options.background = background;
    startSession(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string out = home.filePath("out.png").toStdString();
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out}, captureOptions());
    const QRect r = session->pictureRect(0);
    ASSERT_TRUE(GnomeSession::waitFor(
        [&] {
            const QImage shot = session->screenshot();
            return !capture.running() || (!shot.isNull() && Pixels::close(shot.pixelColor(r.center()),
                                                                          Pixels::dimmed(background), 4));
        },
        30000));
    ASSERT_TRUE(capture.running()) << capture.wait(0).err;
    const int shell = session->shellPid();
    ASSERT_GT(shell, 0);
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    const ProcessResult result = waitOrStop(capture, 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
    EXPECT_EQ(result.exitCode, 30);
    EXPECT_EQ(result.err.rfind("MirrowenShot: 和显示服务器的连接断了（WAYLAND_DISPLAY=", 0), 0u)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    EXPECT_TRUE(runtimeEmpty());
}

} // namespace
