#include "apps/shot/SelfCheck.h"

#include "desktop/ScriptedWindowServer.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

TEST(SelfCheckTest, DemoRectangleFollowsTheCanvas)
{
    EXPECT_EQ(SelfCheck::demoRect({0, 0, 1200, 800}), (Rect{120, 90, 620, 420}));
    EXPECT_EQ(SelfCheck::demoRect({-1440, -100, 500, 400}), (Rect{-1320, -10, 260, 200}));
}

TEST(SelfCheckTest, ExportPathReplacesTheLastExtensionOnly)
{
    struct Case {
        const char* layout;
        const char* exported;
    };
    const Case cases[] = {
        {"out/check.png", "out/check-export.png"},   {"/tmp/a.b/check", "/tmp/a.b/check-export.png"},
        {"check.tar.png", "check.tar-export.png"},   {"check", "check-export.png"},
        {"/tmp/.hidden", "/tmp/.hidden-export.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelfCheck::exportPath(c.layout), c.exported);
}

TEST(SelfCheckTest, DemoHoldsOneShapeOfEveryKindInOrder)
{
    Doc doc;
    doc.redoStack.push_back(MosaicShape{});
    const Rect r{120, 90, 620, 420};
    SelfCheck::seedDemo(doc, r);
    ASSERT_EQ(doc.shapes.size(), 9u);
    EXPECT_TRUE(doc.redoStack.empty());
    const size_t kinds[] = {0, 1, 2, 3, 3, 4, 5, 5, 6};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(doc.shapes[i].index(), kinds[i]) << i;
    const double m = 420;
    EXPECT_EQ(std::get<RectShape>(doc.shapes[0]).rect, (Rect{132, 102, 0.26 * m, 0.18 * m}));
    const auto& wave = std::get<StrokeShape>(doc.shapes[3]);
    EXPECT_EQ(wave.points.size(), 24u);
    EXPECT_FALSE(wave.highlight);
    EXPECT_TRUE(std::get<StrokeShape>(doc.shapes[4]).highlight);
    EXPECT_EQ(std::get<TextShape>(doc.shapes[5]).string, "这是一行标注文字");
    EXPECT_EQ(std::get<NumberShape>(doc.shapes[7]).index, 2);
    EXPECT_EQ(std::get<MosaicShape>(doc.shapes[8]).rect,
              (Rect{740 - 0.3 * m, 510 - 0.2 * m, 0.26 * m, 0.15 * m}));
}

TEST(SelfCheckTest, SyntheticShotIsDrawnAtItsScale)
{
    const Shot shot = SelfCheck::syntheticShot({0, 0, 1200, 800}, 2);
    ASSERT_EQ(shot.image.size(), QSize(2400, 1600));
    EXPECT_EQ(shot.scale, 2);
    // Background gradient near its two ends, and the body of fake window 1 (grey 0.2, alpha 0.95).
    const QColor start = shot.image.pixelColor(2, 2);
    const QColor end = shot.image.pixelColor(2397, 1597);
    EXPECT_NEAR(start.redF(), 0.09, 0.02);
    EXPECT_NEAR(start.blueF(), 0.31, 0.02);
    EXPECT_NEAR(end.redF(), 0.32, 0.02);
    const QColor body = shot.image.pixelColor(2 * 300, 2 * 250);
    EXPECT_NEAR(body.redF(), body.greenF(), 0.03);
    EXPECT_NEAR(body.greenF(), 0.2, 0.04);
    EXPECT_EQ(SelfCheck::syntheticShot({0, 0, 10.9, 5.5}, 1).image.size(), QSize(10, 5));
}

/// Sets (or, with a null value, removes) an environment variable for as long as it lives.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() { unsetenv(name); }
    const char* name;
};

TEST(SelfCheckTest, CheckVariablesAreCommaSeparatedNumbersWithBlanksAndJunkLeftOut)
{
    struct Case {
        const char* value;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"300, 200,900,500", {300, 200, 900, 500}},
        {" 300 ,\t200 ", {300, 200}},
        {"a,300,200", {300, 200}},
        {",,1,,2,", {1, 2}},
        {"\u3000 7\u00a0", {7}},
        {"1e3,-0.5,0x10", {1000, -0.5, 16}},
        {"1 2,3", {3}}, // a blank inside a piece is no separator
        {"", {}},
    };
    for (const Case& c : cases) {
        const ScopedEnv env("MIRROWEN_PICKCHECK", c.value);
        EXPECT_EQ(SelfCheck::parseNums("MIRROWEN_PICKCHECK"), c.expected) << c.value;
    }
    const ScopedEnv absent("MIRROWEN_PICKCHECK", nullptr);
    EXPECT_TRUE(SelfCheck::parseNums("MIRROWEN_PICKCHECK").empty());
}

/// Runs a self-check with standard output going to a file; returns its exit code and lines.
struct SelfCheckRun {
    int code = -1;
    std::vector<std::string> lines;
};

SelfCheckRun runSelfCheck(const std::string& layoutPath, WindowServer* windows)
{
    const std::string outPath = layoutPath + ".stdout";
    std::cout.flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
    OverlayArgs args;
    args.selfCheck = layoutPath;
    SelfCheckRun run;
    run.code = SelfCheck::run(args, windows);
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::ifstream in(outPath);
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    return run;
}

struct SelfCheckPickTest : testing::Test {
    SelfCheckPickTest()
    {
        // On the synthetic 1200 x 800 display: a window with an image of its own, and one whose
        // image cannot be had.
        windows.list->push_back(ScriptedWindowServer::window(11, {100, 100, 400, 300}));
        windows.list->push_back(ScriptedWindowServer::window(12, {600, 0, 300, 300}));
        QImage red(800, 600, QImage::Format_ARGB32_Premultiplied);
        red.fill(Qt::red);
        windows.images[11] = red;
    }
    std::string layout() const { return dir.filePath("check.png").toStdString(); }

    QTemporaryDir dir;
    ScriptedWindowServer windows;
    ScopedEnv noPick{"MIRROWEN_PICKCHECK", nullptr};
    ScopedEnv noDrag{"MIRROWEN_DRAGCHECK", nullptr};
};

TEST_F(SelfCheckPickTest, FourNumbersClickEscapeClickAndAnnotate)
{
    const ScopedEnv pick("MIRROWEN_PICKCHECK", "150,150, 700,100");
    const ScopedEnv drag("MIRROWEN_DRAGCHECK", "0,0,500,500"); // the pick check wins
    const SelfCheckRun run = runSelfCheck(layout(), &windows);
    EXPECT_EQ(run.code, 0);
    const std::vector<std::string> expected{
        "picklog A_pickWindowID=11 B_selectionCenter=300,250 C_centerWouldPick=11",
        "picklog walk id=11 rect=100,100,400,300 probe=ok px=800x600",
        "picklog E_captureID=11 F_px=800x600 G_looksBlank=0 H_rect=100,100,400x300",
        "pickcheck point=150,150 selection=100,100,400,300 windowID=11 completion=1",
        "pickcheck after_esc completion=0",
        "picklog A_pickWindowID=12 B_selectionCenter=750,150 C_centerWouldPick=12",
        "picklog walk id=12 probe=missing",
        "picklog D_no_target（同矩形候选都抓不到/都判空 ⇒ 退回真实遮挡）",
        "pickcheck point=700,100 selection=600,0,300,300 windowID=12 completion=0",
        "pickcheck annotation rect=640,40 -> 770,130 shapes=1",
        "selfcheck ok: " + layout() + " 1200x800",
    };
    ASSERT_GE(run.lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + long(expected.size())),
              expected);
    EXPECT_EQ(run.lines.back().rfind("selfcheck export ok: " + SelfCheck::exportPath(layout()), 0), 0u);
    // The export is the second window's selection at the display's density.
    EXPECT_EQ(QImage(QString::fromStdString(SelfCheck::exportPath(layout()))).size(), QSize(600, 600));
}

TEST_F(SelfCheckPickTest, OnePickedWindowIsExportedFromItsOwnImage)
{
    const ScopedEnv pick("MIRROWEN_PICKCHECK", "150,150,900"); // the third number is ignored
    const SelfCheckRun run = runSelfCheck(layout(), &windows);
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "pickcheck point=150,150 selection=100,100,400,300 windowID=11 completion=1"),
              run.lines.end());
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& l) { return l.starts_with("pickcheck point="); }),
              1);
    // The window's own red image, not the frozen synthetic desktop, away from the annotation.
    const QImage exported(QString::fromStdString(SelfCheck::exportPath(layout())));
    ASSERT_EQ(exported.size(), QSize(800, 600));
    EXPECT_EQ(exported.pixelColor(700, 500), QColor(Qt::red));
}

TEST_F(SelfCheckPickTest, DragCheckReportsTheSelectionExactly)
{
    const ScopedEnv drag("MIRROWEN_DRAGCHECK", "120.5,90,740.25,510");
    const SelfCheckRun run = runSelfCheck(layout(), &windows);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], "dragcheck selection=(120.5, 90.0, 619.75, 420.0) windowID=nil completion=0");
    EXPECT_EQ(run.lines[1], "pickcheck annotation rect=160,130 -> 290,220 shapes=1");
}

} // namespace
