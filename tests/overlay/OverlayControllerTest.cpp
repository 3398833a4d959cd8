#include "overlay/OverlayController.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

std::shared_ptr<CanvasModel> twoDisplays()
{
    // A 1440 x 900 display and a 1920 x 1080 one to its right, sticking out 100 points above it.
    std::vector<Shot> shots{{{0, 0, 1440, 900}, QImage(1440, 900, QImage::Format_RGB32), 1},
                            {{1440, -100, 1920, 1080}, QImage(3840, 2160, QImage::Format_RGB32), 2}};
    return std::make_shared<CanvasModel>(Rect{0, -100, 3360, 1080}, std::move(shots));
}

TEST(OverlayControllerTest, StartsIdle)
{
    const OverlayController c(OverlayArgs{}, twoDisplays());
    EXPECT_FALSE(c.selection);
    EXPECT_FALSE(c.toolbar);
    EXPECT_FALSE(c.hint);
    EXPECT_EQ(c.state.tool, ToolKind::pointer);
    EXPECT_EQ(c.state.currentWidth(), 4);
    EXPECT_TRUE(c.doc.shapes.empty());
    EXPECT_EQ(c.drag, DragState{});
    EXPECT_TRUE(std::holds_alternative<DragKinds::None>(c.drag.kind));
    EXPECT_EQ(c.numberCounter, 0);
    EXPECT_EQ(c.textColor, Color::white(1, 1));
    EXPECT_EQ(c.textSize, 20);
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.exitCode, 0);
}

TEST(OverlayControllerTest, RefreshLaysTheToolbarOutOnTheDisplayUnderTheSelectionCentre)
{
    OverlayController c(OverlayArgs{}, twoDisplays());
    c.selection = Rect{100, 100, 600, 400};
    c.refresh();
    ASSERT_TRUE(c.toolbar);
    EXPECT_EQ(c.toolbar->frame, (Rect{240, 508, 460, 84}));

    // A selection straddling both displays, centred on the right one: the panel stays inside
    // the right display (6 points from its left edge) instead of crossing onto the left one.
    c.selection = Rect{1300, 100, 400, 300};
    c.refresh();
    ASSERT_TRUE(c.toolbar);
    EXPECT_EQ(c.toolbar->frame, (Rect{1446, 408, 460, 84}));

    // A dropped toolbar keeps its place, clamped to that display.
    c.toolbarOrigin = Point{3300, 0};
    c.refresh();
    EXPECT_EQ(c.toolbar->frame, (Rect{3360 - 460 - 6, 0, 460, 84}));
}

TEST(OverlayControllerTest, NoToolbarWithoutAUsableSelection)
{
    OverlayController c(OverlayArgs{}, twoDisplays());
    c.refresh();
    EXPECT_FALSE(c.toolbar);

    c.selection = Rect{100, 100, 0, 50};
    c.refresh();
    EXPECT_FALSE(c.toolbar);

    c.selection = Rect{100, 100, 200, 50};
    c.drag.kind = DragKinds::NewSelection{};
    c.refresh();
    EXPECT_FALSE(c.toolbar);

    c.drag.kind = DragKinds::MoveSelection{};
    c.refresh();
    EXPECT_TRUE(c.toolbar);
}

TEST(OverlayControllerTest, EffectiveSelection)
{
    OverlayController c(OverlayArgs{}, twoDisplays());
    c.cursor = {2000, 500};
    EXPECT_EQ(c.effectiveSelection(), (Rect{1440, -100, 1920, 1080})); // display under the pointer
    c.cursor = {-50, -50};
    EXPECT_EQ(c.effectiveSelection(), (Rect{0, 0, 1440, 900})); // outside all: the first display
    c.selection = Rect{10, 10, 0, 30};
    EXPECT_EQ(c.effectiveSelection(), (Rect{0, 0, 1440, 900})); // an empty selection does not count
    c.selection = Rect{10, 10, 20, 30};
    EXPECT_EQ(c.effectiveSelection(), (Rect{10, 10, 20, 30}));

    OverlayController empty(OverlayArgs{},
                            std::make_shared<CanvasModel>(Rect{5, 5, 50, 50}, std::vector<Shot>{}));
    EXPECT_EQ(empty.effectiveSelection(), (Rect{5, 5, 50, 50}));
}

} // namespace
