// The self-check run as a command: report lines, exit codes and the two images it writes.
#include "support/Process.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

ProcessResult selfCheck(const std::vector<std::string>& arguments)
{
    ProcessOptions options;
    options.env = {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    return runProcess(MIRROWEN_SHOT_BIN, arguments, options);
}

double luminance(QColor c)
{
    return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
}

class SelfCheckCommandTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(SelfCheckCommandTest, SyntheticScreenGivesLayoutAndExport)
{
    const std::string layout = path("check.png");
    const std::string exported = path("check-export.png");
    const ProcessResult r = selfCheck({"--selfcheck", layout});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const qint64 exportBytes = QFileInfo(QString::fromStdString(exported)).size();
    EXPECT_EQ(r.out, "selfcheck ok: " + layout + " 1200x800\nselfcheck export ok: " + exported + " " +
                         std::to_string(exportBytes) + " bytes\n");

    const QImage image(QString::fromStdString(layout));
    ASSERT_EQ(image.size(), QSize(1200, 800));
    const QImage exportImage(QString::fromStdString(exported));
    ASSERT_EQ(exportImage.size(), QSize(1240, 840)); // the demo rectangle at scale 2

    // Outside the selection the frozen screen is dimmed, inside it shows clear: the same fake
    // window body, sampled on both sides of the selection's left edge (x = 120).
    EXPECT_LT(luminance(image.pixelColor(100, 200)), luminance(image.pixelColor(140, 200)) - 0.05);
    // The selection frame lies just outside the selection: white at x = 119.
    EXPECT_GT(luminance(image.pixelColor(119, 300)), 0.9);
    // The toolbar panel sits below the selection, right-aligned: (280, 518, 460, 84).
    EXPECT_GT(luminance(image.pixelColor(300, 598)), 0.0);
    // The export's corner is the frozen screen undimmed: it matches the layout's clear area.
    const QColor exportCorner = exportImage.pixelColor(600, 10);
    const QColor layoutCorner = image.pixelColor(120 + 300, 90 + 5);
    EXPECT_NEAR(luminance(exportCorner), luminance(layoutCorner), 0.08);
}

TEST_F(SelfCheckCommandTest, GivenShotsAndCanvasFallback)
{
    QImage frozen(800, 600, QImage::Format_RGB32);
    frozen.fill(QColor(200, 40, 40));
    ASSERT_TRUE(frozen.save(dir.filePath("left.png")));
    QImage frozen2(1600, 1200, QImage::Format_RGB32);
    frozen2.fill(QColor(40, 40, 200));
    ASSERT_TRUE(frozen2.save(dir.filePath("right.png")));

    const std::string layout = path("two");
    // Without --canvas the canvas is the union of the shots.
    const ProcessResult r = selfCheck({"--selfcheck", layout, "--shot", "0,0,800,600=" + path("left.png"),
                                       "--shot", "800,0,800,600=" + path("right.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "selfcheck ok: " + layout + " 1600x600");
    const QImage image(QString::fromStdString(layout), "png");
    ASSERT_EQ(image.size(), QSize(1600, 600));
    EXPECT_GT(image.pixelColor(10, 10).red(), 80);     // left display, dimmed red
    EXPECT_GT(image.pixelColor(1590, 590).blue(), 80); // right display, dimmed blue
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(layout + "-export.png")));
}

TEST_F(SelfCheckCommandTest, FailuresBeforeTheLayoutImageExitWith30)
{
    const std::string missing = path("missing.png");
    ProcessResult r = selfCheck({"--selfcheck", path("check.png"), "--shot", "0,0,10,10=" + missing});
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 自检读不到冻结图 " + missing + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    const std::string unwritable = path("no/such/dir/check.png");
    r = selfCheck({"--selfcheck", unwritable});
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 自检写盘失败 " + unwritable + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
