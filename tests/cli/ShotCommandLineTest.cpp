// The built MirrowenShot run as the host application runs it: exit codes and exact output.
#include "apps/shot/Args.h"
#include "support/Process.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const std::string usage(Args::usageText);

ProcessResult shot(const std::vector<std::string>& arguments, const ProcessOptions& options = {})
{
    return runProcess(MIRROWEN_SHOT_BIN, arguments, options);
}

class ShotCommandLineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    std::string writeImage(const char* name, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(dir.filePath(name)));
        return path(name);
    }

    std::string writeBytes(const char* name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }

    QTemporaryDir dir;
};

TEST_F(ShotCommandLineTest, HelpGoesToStandardOutputWithExitZero)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--out", "/tmp/x.png", "--help"}, {"--help=1", "--bogus"}}) {
        const ProcessResult r = shot(arguments);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ShotCommandLineTest, ParseErrorsPrintTheMessageThenTheUsageWithExit30)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "缺少 --out"},
        {{"-x"}, "无法识别的参数: -x"},
        {{"--foo=1"}, "无法识别的开关: --foo"},
        {{"--bogus", "--help"}, "无法识别的开关: --bogus"},
        {{"--out", "/tmp/a.png", "--shot", "0,0,1440,900="}, "--shot 的矩形或路径不合法: 0,0,1440,900="},
        {{"--out", "/tmp/a.png", "--shot", "0,0,10,10=/x.png"}, "--canvas 宽高必须为正"},
        {{"--mode", "Region"}, "--mode 只认 region / window / screen，收到: Region"},
        {{"--pin", "/p.png", "--scale", " 2"}, "--scale 需要正数"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = shot(c.arguments);
        EXPECT_EQ(r.exitCode, 30) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "MirrowenShot: " + c.message + "\n" + usage);
    }
}

TEST_F(ShotCommandLineTest, UnreadableFrozenImagesNameTheirPathWithExit30)
{
    const std::string good = writeImage("good.png", 64, 40);
    QFile source(QString::fromStdString(good));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray png = source.readAll();

    const std::string missing = path("missing.png");
    const std::string text = writeBytes("notes.png", "just some text, not an image\n");
    const std::string empty = writeBytes("empty.png", "");
    const std::string truncated = writeBytes("cut.png", png.left(png.size() / 2));
    const std::string directory = dir.path().toStdString();

    for (const std::string& bad : {missing, text, empty, truncated, directory}) {
        const ProcessResult r = shot({"--out", path("out.png"), "--canvas", "0,0,128,40", "--shot",
                                      "0,0,64,40=" + good, "--shot", "64,0,64,40=" + bad});
        EXPECT_EQ(r.exitCode, 30) << bad;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "MirrowenShot: 读不到冻结图：" + bad + "\n");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("out.png"))));
    }
}

TEST_F(ShotCommandLineTest, TheFirstFailingShotEndsTheProgram)
{
    const ProcessResult r =
        shot({"--out", path("out.png"), "--canvas", "0,0,10,10", "--shot", "0,0,10,10=" + path("first.png"),
              "--shot", "0,0,10,10=" + path("second.png")});
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 读不到冻结图：" + path("first.png") + "\n");
}

TEST_F(ShotCommandLineTest, RelativeShotPathsAreReadFromTheWorkingDirectory)
{
    writeImage("frozen.png", 20, 10);
    ProcessOptions inDir;
    inDir.workingDirectory = dir.path().toStdString();
    inDir.env = {{"DISPLAY", ""}};
    // Loaded, then refused only for want of a display: no window is ever attempted.
    const ProcessResult r =
        shot({"--out", "out.png", "--canvas", "0,0,10,5", "--shot", "0,0,10,5=frozen.png"}, inDir);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 连不上显示服务器（DISPLAY=）\n");
}

// A pinned image's file is judged before the display: the fault the user can see is named even
// where no display is reachable.
TEST_F(ShotCommandLineTest, PinJudgesTheFileBeforeTheDisplay)
{
    writeImage("pinned.png", 20, 10);
    {
        QFile text(QString::fromStdString(path("text.png")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("this is text");
    }
    struct Case {
        const char* what;
        std::string file;
        std::string err;
    };
    const Case cases[] = {
        {"a missing file", path("missing.png"), "pin: cannot read " + path("missing.png") + "\n"},
        {"a file that is no image", path("text.png"), "pin: cannot read " + path("text.png") + "\n"},
        {"a good image without a display", path("pinned.png"),
         "MirrowenShot: 连不上显示服务器（DISPLAY=）\n"},
    };
    ProcessOptions noDisplay;
    noDisplay.env = {{"DISPLAY", ""}};
    for (const Case& c : cases) {
        const ProcessResult r = shot({"--pin", c.file, "--at", "10,10"}, noDisplay);
        EXPECT_EQ(r.exitCode, 30) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

TEST_F(ShotCommandLineTest, AnUnreachableDisplayIsAnErrorNotACrash)
{
    writeImage("frozen.png", 20, 10);
    ProcessOptions options;
    options.env = {{"DISPLAY", ":987"}};
    const ProcessResult r =
        shot({"--out", path("out.png"), "--canvas", "0,0,10,5", "--shot", "0,0,10,5=" + path("frozen.png")},
             options);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 连不上显示服务器（DISPLAY=:987）\n");
}

TEST_F(ShotCommandLineTest, LibraryWarningsNeverReachStandardError)
{
    // A JPEG cut short decodes with the decoder complaining; whatever the loader decides,
    // the only line on standard error is the program's own.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.filePath("whole.jpg"), "JPEG"));
    QFile whole(dir.filePath("whole.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const std::string cut = writeBytes("cut.jpg", whole.readAll().chopped(40));

    const ProcessResult r =
        shot({"--out", path("out.png"), "--canvas", "0,0,64,64", "--shot", "0,0,64,64=" + cut});
    EXPECT_EQ(r.exitCode, 30);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("MirrowenShot: ", 0), 0u) << r.err;
}

TEST_F(ShotCommandLineTest, ModePrecedenceProbeThenSelfCheckThenPin)
{
    // The probe wins over everything: nothing is written for the self-check. With neither a
    // display nor a bus it still answers, and no library says anything.
    const std::string check = path("check.png");
    ProcessOptions nothing;
    nothing.env = {{"DISPLAY", ""}};
    nothing.unset = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    ProcessResult r =
        shot({"--pin", "/p.png", "--selfcheck", check, "--probe-highlight", "12.5,-0.5"}, nothing);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "probe 12,0 axTrusted=false\n  window  nil\n  control nil\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(check)));

    // The self-check wins over the pin.
    ProcessOptions offscreen;
    offscreen.env = {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "offscreen"}};
    r = shot({"--pin", path("missing-pin.png"), "--selfcheck", check}, offscreen);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("selfcheck ok: " + check, 0), 0u) << r.out;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(check)));
}

} // namespace
