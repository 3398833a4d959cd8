#include "overlay/OverlayController.h"
#include "support/Pixels.h"
#include "support/ScriptedOverlayPlatform.h"

#include <QImage>

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

const QColor red1x(200, 40, 40);
const QColor blue2x(30, 144, 255);

/// A 200 x 100 display at one pixel per point and, to its right, a 100 x 100 one at two.
std::shared_ptr<CanvasModel> twoDensities()
{
    std::vector<Shot> shots{{{0, 0, 200, 100}, Pixels::solid(200, 100, red1x), 1},
                            {{200, 0, 100, 100}, Pixels::solid(200, 200, blue2x), 2}};
    return std::make_shared<CanvasModel>(Rect{0, 0, 300, 100}, std::move(shots));
}

constexpr std::uint64_t withShift = ModifierFlag::shift;
constexpr std::uint64_t withAlt = ModifierFlag::option;
constexpr std::uint64_t withCtrl = ModifierFlag::command;

KeyPress arrow(int code, std::uint64_t flags = 0)
{
    return {code, flags, ""};
}
const int left = KeyCode::leftArrow, right = KeyCode::rightArrow, up = KeyCode::upArrow,
          down = KeyCode::downArrow;

struct OverlayPrecisionTest : testing::Test {
    OverlayPrecisionTest() { c.platform = &platform; }

    ScriptedOverlayPlatform platform;
    OverlayController c{OverlayArgs{}, twoDensities()};
};

TEST_F(OverlayPrecisionTest, ArrowsMoveTheSelectionByDevicePixelsInsideTheCanvas)
{
    struct Case {
        const char* what;
        Rect before;
        KeyPress key;
        Rect after;
    };
    const Case cases[] = {
        {"one pixel right at 100 %", {10, 10, 50, 40}, arrow(right), {11, 10, 50, 40}},
        {"one pixel up", {10, 10, 50, 40}, arrow(up), {10, 9, 50, 40}},
        {"Shift: ten pixels left", {10, 10, 50, 40}, arrow(left, withShift), {0, 10, 50, 40}},
        {"Shift: ten pixels down", {10, 10, 50, 40}, arrow(down, withShift), {10, 20, 50, 40}},
        {"at the canvas's left edge it stays", {0, 10, 50, 40}, arrow(left), {0, 10, 50, 40}},
        {"ten pixels past the bottom stop at it", {10, 55, 50, 40}, arrow(down, withShift), {10, 60, 50, 40}},
        {"half a point at 200 %", {210, 10, 40, 40}, arrow(right), {210.5, 10, 40, 40}},
        {"Shift at 200 %: five points", {210, 10, 40, 40}, arrow(up, withShift), {210, 5, 40, 40}},
        {"between two pixels it lands on the nearer edge",
         {210.2, 10, 40, 40},
         arrow(right),
         {210.5, 10, 40, 40}},
        {"at the canvas's right edge it stays", {260, 10, 40, 40}, arrow(right), {260, 10, 40, 40}},
        {"drawn backwards, moved as drawn forwards", {60, 50, -50, -40}, arrow(right), {11, 10, 50, 40}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.selection = k.before;
        EXPECT_TRUE(c.keyDown(k.key));
        ASSERT_TRUE(c.selection);
        EXPECT_EQ(*c.selection, k.after);
    }
    EXPECT_TRUE(platform.pointerMoves.empty()) << "the pointer stays where it is";
}

TEST_F(OverlayPrecisionTest, AltWithAnArrowMovesTheRightOrBottomEdge)
{
    struct Case {
        const char* what;
        Rect before;
        KeyPress key;
        Rect after;
    };
    const Case cases[] = {
        {"Alt+Right: one pixel wider", {10, 10, 50, 40}, arrow(right, withAlt), {10, 10, 51, 40}},
        {"Alt+Left: one pixel narrower", {10, 10, 50, 40}, arrow(left, withAlt), {10, 10, 49, 40}},
        {"Alt+Down: one pixel taller", {10, 10, 50, 40}, arrow(down, withAlt), {10, 10, 50, 41}},
        {"Alt+Up: one pixel shorter", {10, 10, 50, 40}, arrow(up, withAlt), {10, 10, 50, 39}},
        {"Alt+Shift: ten pixels", {10, 10, 50, 40}, arrow(right, withAlt | withShift), {10, 10, 60, 40}},
        {"at 200 %, half a point", {210, 10, 40, 40}, arrow(down, withAlt), {210, 10, 40, 40.5}},
        {"never narrower than one pixel", {10, 10, 1, 40}, arrow(left, withAlt), {10, 10, 1, 40}},
        {"ten pixels off a five-pixel one leave one",
         {10, 10, 5, 40},
         arrow(left, withAlt | withShift),
         {10, 10, 1, 40}},
        {"never past the canvas's right edge", {250, 10, 50, 40}, arrow(right, withAlt), {250, 10, 50, 40}},
        {"never past its bottom edge", {10, 60, 50, 40}, arrow(down, withAlt | withShift), {10, 60, 50, 40}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.selection = k.before;
        EXPECT_TRUE(c.keyDown(k.key));
        ASSERT_TRUE(c.selection);
        EXPECT_EQ(*c.selection, k.after);
    }
}

TEST_F(OverlayPrecisionTest, TheExportHoldsThePixelsOfTheMovedFrame)
{
    c.selection = Rect{210, 10, 40, 40};
    c.keyDown(arrow(right, withAlt)); // 81 x 80 device pixels
    c.keyDown(arrow(down, withAlt | withShift));
    const std::optional<QByteArray> png = c.exportPNG();
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    EXPECT_EQ(image.size(), QSize(81, 90));
    EXPECT_TRUE(Pixels::near(image.pixelColor(80, 89), blue2x));
}

TEST_F(OverlayPrecisionTest, WithoutASelectionArrowsMoveThePointerByDevicePixels)
{
    struct Case {
        const char* what;
        Point before;
        KeyPress key;
        Point after;
    };
    const Case cases[] = {
        {"one pixel right at 100 %", {100, 50}, arrow(right), {101, 50}},
        {"Shift: ten pixels up", {100, 50}, arrow(up, withShift), {100, 40}},
        {"half a point at 200 %", {250, 50}, arrow(left), {249.5, 50}},
        {"Shift at 200 %: five points down", {250, 50}, arrow(down, withShift), {250, 55}},
        {"at the canvas's left edge it stays", {0, 50}, arrow(left), {0, 50}},
        {"the canvas's last pixel is as far as it goes",
         {299.5, 99.5},
         arrow(right, withShift),
         {299.5, 99.5}},
        {"a fraction of a pixel lands on the nearer pixel first", {100.3, 50}, arrow(right), {101, 50}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.pointerNudge.reset();
        c.mouseMoved(k.before);
        EXPECT_TRUE(c.keyDown(k.key));
        EXPECT_EQ(c.cursor, k.after);
        ASSERT_FALSE(platform.pointerMoves.empty());
        EXPECT_EQ(platform.pointerMoves.back(), k.after) << "the desktop is asked to move its pointer";
    }
    EXPECT_FALSE(c.selection);
}

TEST_F(OverlayPrecisionTest, APressWhereTheUnmovablePointerStillIsBeginsWhereTheArrowsTookIt)
{
    platform.pointerMovable = false; // as on Wayland
    c.mouseMoved({100, 50});
    c.keyDown(arrow(right));
    c.keyDown(arrow(down, withShift));
    EXPECT_EQ(c.cursor, (Point{101, 60}));
    // The real pointer has not moved: the press there starts the drag at the nudged point.
    c.mouseDown({100, 50});
    EXPECT_EQ(c.drag.start, (Point{101, 60}));
    c.mouseDragged({150, 90});
    c.mouseUp({150, 90});
    ASSERT_TRUE(c.selection);
    EXPECT_EQ(*c.selection, (Rect{101, 60, 49, 30}));
    EXPECT_FALSE(c.pointerNudge) << "a pointer that moved ends the nudge";

    // Moved by the hand, the pointer is where the desktop says.
    c.selection.reset();
    c.mouseMoved({20, 20});
    c.keyDown(arrow(left));
    c.mouseMoved({30, 30});
    EXPECT_EQ(c.cursor, (Point{30, 30}));
    c.mouseDown({30, 30});
    EXPECT_EQ(c.drag.start, (Point{30, 30}));
}

TEST_F(OverlayPrecisionTest, AClickWhereTheUnmovablePointerStillIsSelectsTheDisplayUnderTheNudgedPoint)
{
    c.mouseMoved({199, 50});
    c.keyDown(arrow(right)); // onto the 200 % display
    c.mouseDown({199, 50});
    c.mouseUp({199, 50});
    ASSERT_TRUE(c.selection);
    EXPECT_EQ(*c.selection, (Rect{200, 0, 100, 100}));
}

TEST_F(OverlayPrecisionTest, AMovablePointerKeepsNoNudge)
{
    platform.pointerMovable = true; // as on X11: the desktop's pointer goes there itself
    c.mouseMoved({100, 50});
    c.keyDown(arrow(left));
    EXPECT_EQ(c.cursor, (Point{99, 50}));
    EXPECT_FALSE(c.pointerNudge);
    ASSERT_EQ(platform.pointerMoves.size(), 1u);
    EXPECT_EQ(platform.pointerMoves[0], (Point{99, 50}));
}

TEST_F(OverlayPrecisionTest, ArrowsLeaveEverythingElseAlone)
{
    // With a drawing tool the selection stays and the pointer moves.
    c.selection = Rect{10, 10, 50, 40};
    c.state.tool = ToolKind::rect;
    c.mouseMoved({30, 30});
    EXPECT_TRUE(c.keyDown(arrow(right)));
    EXPECT_EQ(*c.selection, (Rect{10, 10, 50, 40}));
    EXPECT_EQ(c.cursor, (Point{31, 30}));

    // Ctrl with an arrow does nothing.
    c.state.tool = ToolKind::pointer;
    EXPECT_FALSE(c.keyDown(arrow(right, withCtrl)));
    EXPECT_EQ(*c.selection, (Rect{10, 10, 50, 40}));

    // Nor does an arrow during a mouse drag: the drag owns the selection.
    c.mouseDown({30, 30});
    ASSERT_TRUE(std::holds_alternative<DragKinds::MoveSelection>(c.drag.kind));
    EXPECT_FALSE(c.keyDown(arrow(left)));
    EXPECT_EQ(*c.selection, (Rect{10, 10, 50, 40}));
    c.mouseUp({30, 30});
    EXPECT_FALSE(c.finished);
    EXPECT_TRUE(c.doc.shapes.empty());
}

TEST_F(OverlayPrecisionTest, CCopiesTheColourUnderThePointerAsText)
{
    struct Case {
        const char* what;
        Point cursor;
        KeyPress key;
        std::string text;
    };
    const Case cases[] = {
        {"C: hexadecimal", {50, 50}, {8, 0, "c"}, "#C82828"},
        {"Shift+C: CSS's rgb()", {50, 50}, {8, withShift, "C"}, "rgb(200, 40, 40)"},
        {"on the 200 % display", {250.5, 99.5}, {8, 0, "c"}, "#1E90FF"},
        {"with Alt held", {250, 50}, {8, withAlt, "c"}, "#1E90FF"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.mouseMoved(k.cursor);
        EXPECT_TRUE(c.keyDown(k.key));
        ASSERT_FALSE(platform.texts.empty());
        EXPECT_EQ(platform.texts.back(), k.text);
        EXPECT_EQ(c.hint, "已复制颜色 " + k.text);
    }
    EXPECT_FALSE(c.finished) << "the capture goes on";
    EXPECT_TRUE(platform.copies.empty()) << "no image is copied";
}

TEST_F(OverlayPrecisionTest, AColourCopyThatFailsSaysWhyAndOneOffThePicturesCopiesNothing)
{
    platform.textFailure = "找不到 xclip";
    c.mouseMoved({50, 50});
    c.keyDown({8, 0, "c"});
    EXPECT_EQ(c.hint, std::string("复制颜色没成功：找不到 xclip"));
    EXPECT_FALSE(c.finished);

    platform.texts.clear();
    c.hint.reset();
    c.mouseMoved({-5, 50}); // off every display
    c.keyDown({8, 0, "c"});
    EXPECT_TRUE(platform.texts.empty());
    EXPECT_FALSE(c.hint);

    // Ctrl+C is still the image's copy.
    c.mouseMoved({50, 50});
    c.keyDown({8, withCtrl, "c"});
    EXPECT_TRUE(platform.texts.empty());
    EXPECT_EQ(platform.copies.size(), 1u);
}

} // namespace
