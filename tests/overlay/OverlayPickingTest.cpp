// The controller's picking role against a scripted desktop: a click on a window and its own
// image, the picking log, the Option key with and without the permission.
#include "desktop/ScriptedAccessibility.h"
#include "desktop/ScriptedWindowServer.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace {

const Rect pickDisplay{0, 0, 1440, 900};

std::shared_ptr<CanvasModel> oneDisplay()
{
    std::vector<Shot> shots{{pickDisplay, QImage(16, 16, QImage::Format_RGB32), 2}};
    return std::make_shared<CanvasModel>(pickDisplay, std::move(shots));
}

QImage filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

/// Collects standard output for as long as it lives.
struct CapturedOutput {
    CapturedOutput() : previous(std::cout.rdbuf(text.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(text.str());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
    std::ostringstream text;
    std::streambuf* previous;
};

/// Sets an environment variable for as long as it lives.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name); }
    const char* name;
};

struct OverlayPickingTest : testing::Test {
    OverlayPickingTest()
    {
        unsetenv("MIRROWEN_PICKCHECK");
        unsetenv("MIRROWEN_DRAGCHECK");
        c.windowServer = &windows;
        c.accessibility = &service;
    }
    void click(Point p)
    {
        c.mouseDown(p);
        c.mouseUp(p);
    }

    ScriptedWindowServer windows;
    ScriptedAccessibility service;
    OverlayController c{OverlayArgs{}, oneDisplay()};
};

TEST_F(OverlayPickingTest, ClickOnAWindowSelectsItAndTakesItsOwnImage)
{
    windows.list->push_back(ScriptedWindowServer::window(11, {100, 100, 400, 300}));
    windows.list->push_back(ScriptedWindowServer::window(12, {50, 50, 800, 600}));
    windows.images[11] = filled(800, 600, Qt::red);

    CapturedOutput out;
    click({200, 200});
    EXPECT_EQ(c.selection, (Rect{100, 100, 400, 300}));
    EXPECT_EQ(c.pickWindowID, 11u);
    EXPECT_EQ(c.pickPoint, (Point{200, 200}));
    ASSERT_TRUE(c.pickCompletion);
    EXPECT_EQ(c.pickCompletion->size(), QSize(800, 600));
    EXPECT_EQ(c.pickCompletionRect, (Rect{100, 100, 400, 300}));
    EXPECT_TRUE(out.lines().empty()) << "the picking log is off without the check variables";
}

TEST_F(OverlayPickingTest, PickingLogExplainsEachDecisionInOrder)
{
    // A transparent window lies exactly over the window below it: the click names the top one,
    // its image is blank, and the image comes from the one below.
    windows.list->push_back(ScriptedWindowServer::window(21, {100.7, 100, 400, 300}));
    windows.list->push_back(ScriptedWindowServer::window(22, {100.7, 100, 400, 300}));
    windows.images[21] = filled(800, 600, Qt::transparent);
    windows.images[22] = filled(800, 600, Qt::blue);

    const ScopedEnv debug("MIRROWEN_DRAGCHECK", ""); // present with any value, even empty
    CapturedOutput out;
    click({150, 150});
    EXPECT_EQ(c.pickWindowID, 21u) << "the picked window stays the one under the click";
    EXPECT_EQ(c.pickCompletionRect, (Rect{100.7, 100, 400, 300}));
    const std::vector<std::string> expected{
        "picklog A_pickWindowID=21 B_selectionCenter=300,250 C_centerWouldPick=21",
        "picklog walk id=21 rect=100,100,400,300 probe=blank px=800x600",
        "picklog walk id=22 rect=100,100,400,300 probe=ok px=800x600",
        "picklog E_captureID=22 F_px=800x600 G_looksBlank=0 H_rect=100,100,400x300",
    };
    EXPECT_EQ(out.lines(), expected);
}

TEST_F(OverlayPickingTest, WithoutAUsableImageTheSelectionKeepsTheFrozenPixels)
{
    windows.list->push_back(ScriptedWindowServer::window(31, {100, 100, 400, 300}));
    const ScopedEnv debug("MIRROWEN_PICKCHECK", "1,1");
    CapturedOutput out;
    click({150, 150});
    EXPECT_EQ(c.selection, (Rect{100, 100, 400, 300}));
    EXPECT_FALSE(c.pickCompletion);
    EXPECT_FALSE(c.pickCompletionRect);
    const std::vector<std::string> lines = out.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "picklog walk id=31 probe=missing");
    EXPECT_EQ(lines[2], "picklog D_no_target（同矩形候选都抓不到/都判空 ⇒ 退回真实遮挡）");
}

TEST_F(OverlayPickingTest, AWindowThatClosedSinceTheClickIsLookedForByTheSelectionsFrame)
{
    c.selection = Rect{100, 100, 400, 300};
    c.pickWindowID = 99; // no longer listed
    c.pickPoint = Point{150, 150};
    windows.list->push_back(ScriptedWindowServer::window(41, {101, 99, 401, 302}));
    windows.images[41] = filled(802, 604, Qt::green);
    c.refreshPickCompletion();
    EXPECT_EQ(c.pickCompletionRect, (Rect{101, 99, 401, 302}));
    EXPECT_EQ(c.pickWindowID, 99u);
    EXPECT_EQ(c.selection, (Rect{100, 100, 400, 300})) << "the completion never moves the selection";
}

TEST_F(OverlayPickingTest, ASecondPickNeverShowsTheFirstWindowsImage)
{
    windows.list->push_back(ScriptedWindowServer::window(51, {0, 0, 300, 300}));
    windows.list->push_back(ScriptedWindowServer::window(52, {600, 0, 300, 300}));
    windows.images[51] = filled(600, 600, Qt::red);
    click({100, 100});
    ASSERT_TRUE(c.pickCompletion);

    c.rightClick({100, 100}); // back to no selection
    click({700, 100});        // window 52 cannot be captured
    EXPECT_EQ(c.pickWindowID, 52u);
    EXPECT_FALSE(c.pickCompletion);
    EXPECT_FALSE(c.pickCompletionRect);
}

TEST_F(OverlayPickingTest, AControlOutsideEveryWindowIsSelectedWithoutCompletionOrLog)
{
    service.trusted = true;
    service.element = AccessibleElement{Point{1000, 800}, Size{120, 40}, "确定", "push button"};
    const ScopedEnv debug("MIRROWEN_PICKCHECK", "");
    CapturedOutput out;
    c.optionsChanged(true);
    click({1010, 810});
    EXPECT_EQ(c.selection, (Rect{1000, 800, 120, 40}));
    EXPECT_FALSE(c.pickWindowID);
    EXPECT_FALSE(c.pickCompletion);
    EXPECT_TRUE(out.lines().empty());
}

const std::string switchedOnHint = "控件级高亮要「辅助功能」开关：已为你打开 桌面的辅助技术，"
                                   "之后启动的程序可按控件高亮（已在运行的程序先按窗口高亮）";
const std::string howToHint =
    "控件级高亮要「辅助功能」开关：请在 桌面设置 → 辅助技术 里打开，或运行 gsettings "
    "set org.gnome.desktop.interface toolkit-accessibility true（没打开之前先按窗口高亮）";

const std::string noControlsHint =
    "控件级高亮在这个桌面上用不了：Wayland 不告诉程序控件在哪里（先按窗口高亮）";

TEST_F(OverlayPickingTest, OptionWithoutPermissionAsksOnceOpensSettingsLaterAndKeepsTheWindowHighlight)
{
    windows.list->push_back(ScriptedWindowServer::window(61, {0, 0, 500, 400}));
    c.cursor = {100, 100};
    c.optionsChanged(true);
    EXPECT_TRUE(c.wantControl);
    EXPECT_EQ(service.trustRequests, 1);
    EXPECT_TRUE(c.axSettingsOpened);
    EXPECT_EQ(c.hint, howToHint);
    ASSERT_TRUE(c.hover);
    EXPECT_EQ(c.hover->kind, HighlightKind::window) << "the window highlight stands in";
    EXPECT_TRUE(service.openedSettings.empty()) << "the settings page waits a moment";

    c.optionsChanged(false);
    EXPECT_FALSE(c.hint);
    EXPECT_FALSE(c.wantControl);
    c.optionsChanged(true); // a second press asks again and shows the hint, but opens nothing more
    EXPECT_EQ(service.trustRequests, 2);
    EXPECT_TRUE(c.hint);

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1500 && service.openedSettings.empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(service.openedSettings.size(), 1u);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(service.openedSettings.size(), 1u) << "opened once, however often Alt was pressed";
}

TEST_F(OverlayPickingTest, AltWithASelectionAsksForNothingAndLeavesOtherHintsAlone)
{
    // Alt with an arrow moves the selection's edges: it must not switch accessibility on.
    c.selection = Rect{10, 10, 100, 80};
    c.hint = std::string("已复制颜色 #102030");
    c.optionsChanged(true);
    EXPECT_TRUE(c.wantControl);
    EXPECT_EQ(service.trustRequests, 0);
    EXPECT_FALSE(c.axSettingsOpened);
    EXPECT_EQ(c.hint, std::string("已复制颜色 #102030"));
    c.optionsChanged(false);
    EXPECT_FALSE(c.wantControl);
    EXPECT_EQ(c.hint, std::string("已复制颜色 #102030")) << "a release clears only Alt's own hints";

    // Alt's own hint, shown before the selection was made, goes with Alt's release.
    c.selection.reset();
    c.optionsChanged(true);
    EXPECT_EQ(c.hint, howToHint);
    c.selection = Rect{10, 10, 100, 80};
    c.optionsChanged(false);
    EXPECT_FALSE(c.hint);
}

// The first Alt press without the service turns the desktop's switch on where it can; the hint
// says what came of it, and only a switch that stayed off brings the settings page.
TEST_F(OverlayPickingTest, OptionHintSaysWhetherTheSwitchWasTurnedOn)
{
    struct Case {
        const char* name;
        bool withService;
        bool switchable;
        std::string hint;
        bool settingsFollow;
    };
    for (const Case& k : {Case{"switch turned on", true, true, switchedOnHint, false},
                          Case{"switch stays off", true, false, howToHint, true},
                          // A desktop without any (Wayland): nothing to switch on, and it says so.
                          Case{"no accessibility service", false, false, noControlsHint, false}}) {
        SCOPED_TRACE(k.name);
        ScriptedAccessibility accessibility;
        accessibility.switchable = k.switchable;
        accessibility.element = AccessibleElement{Point{20, 30}, Size{90, 24}, "确定", "push button"};
        OverlayController overlay{OverlayArgs{}, oneDisplay()};
        overlay.windowServer = &windows;
        overlay.accessibility = k.withService ? &accessibility : nullptr;
        overlay.cursor = {40, 40};

        overlay.optionsChanged(true);
        EXPECT_EQ(overlay.hint, k.hint);
        EXPECT_EQ(accessibility.trustRequests, k.withService ? 1 : 0);
        EXPECT_EQ(overlay.axSettingsOpened, k.settingsFollow);

        // Alt again, after the switch: a service switched on is asked for controls, no hint.
        overlay.optionsChanged(false);
        overlay.optionsChanged(true);
        EXPECT_EQ(overlay.hint.has_value(), !k.switchable);
        EXPECT_EQ(accessibility.trustRequests, k.withService ? (k.switchable ? 1 : 2) : 0);
        if (k.switchable) {
            ASSERT_TRUE(overlay.hover);
            EXPECT_EQ(overlay.hover->kind, HighlightKind::control);
        }
    }
}

TEST_F(OverlayPickingTest, ASwitchTurnedOnOpensNoSettingsPage)
{
    service.switchable = true;
    c.optionsChanged(true);
    EXPECT_EQ(c.hint, switchedOnHint);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(service.openedSettings.empty());
}

TEST_F(OverlayPickingTest, OptionWithPermissionSwitchesToTheControlAtOnceAndLeavesTheHint)
{
    windows.list->push_back(ScriptedWindowServer::window(71, {0, 0, 500, 400}));
    service.trusted = true;
    service.element = AccessibleElement{Point{20, 30}, Size{90, 24}, "", "push button"};
    c.cursor = {40, 40};
    c.hint = "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消";
    c.optionsChanged(true);
    EXPECT_EQ(c.hover, (Highlight{{20, 30, 90, 24}, HighlightKind::control, "push button"}));
    EXPECT_TRUE(c.hint) << "a press with the permission leaves the hint alone";
    EXPECT_EQ(service.trustRequests, 0);
    EXPECT_FALSE(c.axSettingsOpened);

    c.optionsChanged(false); // releasing (or Shift alone) removes the start-up hint
    EXPECT_FALSE(c.hint);
    EXPECT_EQ(c.hover->kind, HighlightKind::window);
}

} // namespace
