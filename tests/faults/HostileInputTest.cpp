// Numbers the command line accepts but no display can have: infinite, not a number, far beyond
// the screen, or too small to be a pixel. Each ends in a documented code and message, or runs
// bounded, never a hang, a giant allocation or undefined behaviour.
#include "support/CaptureFixture.h"
#include "support/WindowGeometry.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string canvasMessage = "MirrowenShot: --canvas 需要 x,y,w,h（四个数，单位点）\n";

/// A run without any display: what is refused here is refused before a window could exist.
ProcessResult runHeadless(const std::vector<std::string>& arguments,
                          std::vector<std::pair<std::string, std::string>> env = {},
                          const std::string& program = MIRROWEN_SHOT_BIN)
{
    ProcessOptions options;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    options.env = std::move(env);
    options.timeoutMs = 30000;
    return runProcess(program, arguments, options);
}

class HostileNumbersTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pattern(64, 36).save(dir.filePath("frozen.png"))); }

    std::string frozen() const { return dir.filePath("frozen.png").toStdString(); }
    std::string out() const { return dir.filePath("out.png").toStdString(); }

    QTemporaryDir dir;
};

TEST_F(HostileNumbersTest, ShotRectanglesNoWindowCanHaveAreRefusedWithTheirNumbers)
{
    struct Case {
        const char* rect;
        const char* printed;
    };
    const Case cases[] = {
        {"0,0,inf,1080", "(0.0, 0.0, inf, 1080.0)"},
        {"nan,0,1920,1080", "(nan, 0.0, 1920.0, 1080.0)"},
        {"0,-inf,1920,1080", "(0.0, -inf, 1920.0, 1080.0)"},
        {"0,0,1e-300,1080", "(0.0, 0.0, 1.0e-300, 1080.0)"},
        {"0,0,0.5,1080", "(0.0, 0.0, 0.5, 1080.0)"},
        {"0,0,1e9,1e9", "(0.0, 0.0, 1000000000.0, 1000000000.0)"},
        {"-1e300,0,1920,1080", "(-1.0e+300, 0.0, 1920.0, 1080.0)"},
        {"32000,0,1920,1080", "(32000.0, 0.0, 1920.0, 1080.0)"},
        {"0,-40000,1920,1080", "(0.0, -40000.0, 1920.0, 1080.0)"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runHeadless(
            {"--out", out(), "--canvas", "0,0,1920,1080", "--shot", std::string(c.rect) + "=" + frozen()});
        EXPECT_FALSE(r.timedOut) << c.rect;
        EXPECT_EQ(r.exitCode, 30) << c.rect;
        EXPECT_EQ(r.err, std::string("MirrowenShot: 冻结图矩形非法：") + c.printed + "\n") << c.rect;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out())));
    }
}

TEST_F(HostileNumbersTest, ACanvasThatIsNotFiniteIsRefusedAfterTheShotsLoaded)
{
    for (const char* canvas : {"0,0,inf,1080", "nan,0,1920,1080", "0,-inf,1920,1080", "-inf,0,inf,1080"}) {
        const ProcessResult r =
            runHeadless({"--out", out(), "--canvas", canvas, "--shot", "0,0,1920,1080=" + frozen()});
        EXPECT_EQ(r.exitCode, 30) << canvas;
        EXPECT_EQ(r.err, canvasMessage) << canvas;
    }
    // An unreadable shot is still the first thing reported.
    const ProcessResult r =
        runHeadless({"--out", out(), "--canvas", "0,0,inf,1080", "--shot", "0,0,1920,1080=/nonexistent.png"});
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 读不到冻结图：/nonexistent.png\n");
}

TEST_F(HostileNumbersTest, TheSelfCheckEndsWithItsOwnCodesOnExtremeNumbers)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> env;
        int exitCode;
        std::string err;
    };
    const std::string check = dir.filePath("check.png").toStdString();
    const std::string shot = "0,0,1920,1080=" + frozen();
    const std::string bitmapFailed = "MirrowenShot: 自检位图创建失败\n";
    const Case cases[] = {
        {"an infinite canvas", {"--canvas", "0,0,inf,1080", "--shot", shot}, {}, 30, canvasMessage},
        {"a canvas at NaN", {"--canvas", "nan,0,1920,1080", "--shot", shot}, {}, 30, canvasMessage},
        {"a shot at NaN",
         {"--shot", "nan,0,1920,1080=" + frozen()},
         {},
         30,
         "MirrowenShot: 冻结图矩形非法：(nan, 0.0, 1920.0, 1080.0)\n"},
        {"a canvas of a billion points",
         {"--canvas", "0,0,1e9,1e9", "--shot", shot},
         {},
         30,
         "MirrowenShot: 自检画布太大：1000000000 × 1000000000 点（每边最多 32767 点，共最多 1 亿点）\n"},
        {"a canvas of 30000 x 30000 points",
         {"--canvas", "0,0,30000,30000", "--shot", shot},
         {},
         30,
         "MirrowenShot: 自检画布太大：30000 × 30000 点（每边最多 32767 点，共最多 1 亿点）\n"},
        {"a shot too thin for a pixel", {"--shot", "0,0,1e-300,1080=" + frozen()}, {}, 30, bitmapFailed},
        {"a pick at NaN and infinity", {"--shot", shot}, {{"MIRROWEN_PICKCHECK", "nan,inf"}}, 0, ""},
        {"a pick far off every display", {"--shot", shot}, {{"MIRROWEN_PICKCHECK", "1e300,-1e300"}}, 0, ""},
        {"a drag to NaN and infinity", {"--shot", shot}, {{"MIRROWEN_DRAGCHECK", "nan,0,inf,5"}}, 0, ""},
        {"a drag across 1e300",
         {"--shot", shot},
         {{"MIRROWEN_DRAGCHECK", "1e300,-1e300,-1e300,1e300"}},
         0,
         ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--selfcheck", check};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult r = runHeadless(arguments, c.env);
        EXPECT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

/// Files that are no files: a FIFO that nobody writes or reads, and a pipe that delivers. No
/// read or write waits without bound; what a pipe delivers is used.
TEST_F(HostileNumbersTest, FifosEndWithTheirErrorsAndPipesStillDeliver)
{
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string check = dir.filePath("check.png").toStdString();
    struct Case {
        const char* what;
        std::string command; // run by bash, for its process substitution
        int exitCode;
        std::string errStart;
    };
    const std::string shot = QString(MIRROWEN_SHOT_BIN).toStdString();
    const Case cases[] = {
        {"a frozen image from a FIFO without a writer",
         shot + " --selfcheck " + check + " --shot 0,0,64,36=" + fifo, 30,
         "MirrowenShot: 自检读不到冻结图 " + fifo + "\n"},
        {"a pin from a FIFO without a writer", shot + " --pin " + fifo + " --at 0,0", 30,
         "pin: cannot read " + fifo + "\n"},
        {"a self-check into a FIFO without a reader", shot + " --selfcheck " + fifo, 30,
         "MirrowenShot: 自检写盘失败"},
        {"a frozen image from a pipe that delivers",
         shot + " --selfcheck " + check + " --shot 0,0,64,36=<(cat " + frozen() + ")", 0, ""},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runHeadless({"-c", c.command}, {}, "/bin/bash");
        EXPECT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << c.what << "\n" << r.err;
    }
    EXPECT_FALSE(QImage(QString::fromStdString(check)).isNull()) << "the piped self-check wrote nothing";
}

/// Endless and huge inputs that are no image: a device, a sparse 4 GB file of zeros and a FIFO
/// that writes for ever. Each mode that reads an image refuses them with its own line as it
/// refuses any file that is no image; the first bytes decide, so none of them is read to its end.
TEST_F(HostileNumbersTest, EndlessAndHugeInputsAreRefusedAsNoImage)
{
    const std::string zeros = dir.filePath("zeros").toStdString();
    ASSERT_TRUE(QFile(QString::fromStdString(zeros)).open(QIODevice::WriteOnly));
    ASSERT_EQ(::truncate(zeros.c_str(), off_t(4) << 30), 0);
    const std::string fifo = dir.filePath("endless").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string shot = QString(MIRROWEN_SHOT_BIN).toStdString();
    const std::string check = dir.filePath("check.png").toStdString();
    const struct {
        const char* mode;
        std::string arguments; // with @ for the input
        std::string err;
    } modes[] = {
        {"a frozen image", "--out " + out() + " --canvas 0,0,100,100 --shot 0,0,100,100=@",
         "MirrowenShot: 读不到冻结图：@\n"},
        {"a self-check's shot", "--selfcheck " + check + " --canvas 0,0,100,100 --shot 0,0,100,100=@",
         "MirrowenShot: 自检读不到冻结图 @\n"},
        {"a pin", "--pin @ --at 0,0", "pin: cannot read @\n"},
    };
    const std::string inputs[] = {"/dev/zero", zeros, fifo};
    const auto with = [](std::string text, const std::string& input) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, input);
        return text;
    };
    for (const auto& mode : modes) {
        for (const std::string& input : inputs) {
            // The writer of the FIFO ends once the program stops reading.
            const std::string command = input == fifo
                                            ? "cat /dev/zero > " + fifo + " & " + shot + " " +
                                                  with(mode.arguments, input) + "; r=$?; wait; exit $r"
                                            : shot + " " + with(mode.arguments, input);
            const ProcessResult r = runHeadless({"-c", command}, {}, "/bin/bash");
            EXPECT_FALSE(r.timedOut) << mode.mode << " from " << input;
            EXPECT_EQ(r.exitCode, 30) << mode.mode << " from " << input << "\n" << r.err;
            EXPECT_EQ(r.err, with(mode.err, input)) << mode.mode << " from " << input;
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(check)));
}

// A canvas far larger than its displays is harmless: selections are clamped into it and the
// export is cut to it, so the capture works as on any canvas.
class HugeCanvasTest : public CaptureFixture {};

TEST_F(HugeCanvasTest, StillCapturesTheSelection)
{
    auto arguments = captureArguments();
    arguments[3] = "-1e9,-1e9,2e9,2e9";
    BackgroundProcess capture(MIRROWEN_SHOT_BIN, arguments, session->options());
    waitForOverlay();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "Return"});
    const ProcessResult r = capture.wait(15000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectPatternRegion(QImage(QString::fromStdString(outPath())), 300, 200, 400, 250);
}

class PinExtremesTest : public CaptureFixture {
protected:
    /// Pins a 120 x 80 picture with the given placement options and returns its window's geometry;
    /// then closes it with Escape and expects the pin to end normally.
    WindowGeometry pinnedGeometry(const std::vector<std::string>& placement)
    {
        const std::string file = outDir.filePath("pinned.png").toStdString();
        pattern(120, 80).save(QString::fromStdString(file));
        std::vector<std::string> arguments{"--pin", file};
        arguments.insert(arguments.end(), placement.begin(), placement.end());
        BackgroundProcess pin(MIRROWEN_SHOT_BIN, arguments, session->options());
        std::vector<std::string> windows;
        const bool shown = XSession::waitFor(
            [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == 1; }, 15000);
        EXPECT_TRUE(shown) << "no pinned window";
        if (!shown)
            return {};
        const WindowGeometry geometry = geometryOf(*session, windows.front());
        // Focused by a click on its part that is on the screen, then closed.
        session->xdotool({"mousemove", std::to_string(std::max(geometry.x, 0)),
                          std::to_string(std::max(geometry.y, 0)), "click", "1", "key", "Escape"});
        const ProcessResult r = pin.wait(15000);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return geometry;
    }
};

TEST_F(PinExtremesTest, ScalesAndPlacesOffEveryDisplayGiveAWindowOnTheDisplay)
{
    struct Case {
        const char* what;
        std::vector<std::string> placement;
        WindowGeometry geometry;
    };
    const Case cases[] = {
        // 8192 points on the long side at most; the window is then aligned with the display.
        {"a scale of 1e-300", {"--scale", "1e-300", "--at", "10,10"}, {0, -4381, 8192, 5461}},
        {"an infinite scale: one point on the short side",
         {"--scale", "inf", "--at", "10,10"},
         {10, 10, 2, 1}},
        {"a place that is not a number", {"--scale", "1", "--at", "nan,nan"}, {0, 0, 120, 80}},
        {"a place at infinity", {"--scale", "1", "--at", "inf,-inf"}, {1800, 0, 120, 80}},
        {"a place at 1e300", {"--scale", "1", "--at", "1e300,1e300"}, {1800, 1000, 120, 80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pinnedGeometry(c.placement), c.geometry) << c.what;
}

} // namespace
