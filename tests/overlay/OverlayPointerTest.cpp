#include "annotate/ImageExport.h"
#include "core/NumberText.h"
#include "desktop/ScriptedWindowServer.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "support/Pixels.h"
#include "support/ScriptedOverlayPlatform.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

#include <gtest/gtest.h>
#include <memory>

namespace {

namespace B = ToolbarButtons;

const Rect displayA{0, 0, 1440, 900};
const Rect displayB{1440, -100, 1920, 1080};
const Rect canvas{0, -100, 3360, 1080};

/// Two displays side by side, the right one sticking out 100 points above the left one.
std::shared_ptr<CanvasModel> offsetDisplays()
{
    std::vector<Shot> shots{{displayA, QImage(16, 16, QImage::Format_RGB32), 1},
                            {displayB, QImage(16, 16, QImage::Format_RGB32), 2}};
    return std::make_shared<CanvasModel>(canvas, std::move(shots));
}

struct OverlayPointerTest : testing::Test {
    OverlayPointerTest() { c.platform = &platform; }

    /// Press at the first point, drag through the others, release at the last.
    void gesture(const std::vector<Point>& path)
    {
        c.mouseDown(path.front());
        for (std::size_t i = 1; i < path.size(); ++i)
            c.mouseDragged(path[i]);
        c.mouseUp(path.back());
    }

    /// The centre of the first toolbar button of that kind.
    Point buttonCentre(const ToolbarButtonKind& kind) const
    {
        for (const ToolbarButton& button : c.toolbar->buttons)
            if (button.kind == kind)
                return {button.rect.midX(), button.rect.midY()};
        ADD_FAILURE() << "no such button";
        return {};
    }

    ScriptedOverlayPlatform platform;
    OverlayController c{OverlayArgs{}, offsetDisplays()};
};

// ---- New selection: region, click, window pick ----

struct ReleaseCase {
    const char* name;
    ToolKind tool;
    std::optional<Rect> selection;
    std::optional<Rect> hover;
    Point press;
    Point release;
    std::optional<Rect> expected;
    bool picked;
};

TEST_F(OverlayPointerTest, NewSelectionReleaseDecidesBetweenRegionWindowAndDisplay)
{
    const ReleaseCase cases[] = {
        {"6 x 6 is a region", ToolKind::pointer, {}, {}, {100, 100}, {106, 106}, Rect{100, 100, 6, 6}, false},
        {"5.9 x 100 is a click", ToolKind::pointer, {}, {}, {100, 100}, {105.9, 200}, displayA, false},
        {"200 x 5 is a click", ToolKind::pointer, {}, {}, {100, 100}, {300, 105}, displayA, false},
        {"drawn up and left",
         ToolKind::pointer,
         {},
         {},
         {300, 300},
         {100, 200},
         Rect{100, 200, 200, 100},
         false},
        {"region clamped into the canvas",
         ToolKind::pointer,
         {},
         {},
         {1400, 800},
         {3500, 1200},
         Rect{1260, 580, 2100, 400},
         false},
        {"click on the right display", ToolKind::pointer, {}, {}, {2000, 500}, {2000, 500}, displayB, false},
        {"click on no display takes the first",
         ToolKind::pointer,
         {},
         {},
         {100, -50},
         {100, -50},
         displayA,
         false},
        {"click over a window picks it",
         ToolKind::pointer,
         {},
         Rect{100, 100, 800, 600},
         {300, 300},
         {302, 303},
         Rect{100, 100, 800, 600},
         true},
        {"window sticking out is cut to the canvas",
         ToolKind::pointer,
         {},
         Rect{3000, 500, 800, 600},
         {3100, 600},
         {3100, 600},
         Rect{3000, 500, 360, 480},
         true},
        {"window cut to 4 points takes the display",
         ToolKind::pointer,
         {},
         Rect{3356, 100, 100, 100},
         {3358, 150},
         {3358, 150},
         displayB,
         false},
        {"window cut to 5 points is picked",
         ToolKind::pointer,
         {},
         Rect{3355, 100, 100, 100},
         {3358, 150},
         {3358, 150},
         Rect{3355, 100, 5, 100},
         true},
        {"window off the canvas takes the display",
         ToolKind::pointer,
         {},
         Rect{4000, 100, 300, 300},
         {2000, 500},
         {2000, 500},
         displayB,
         false},
        {"text tool click never picks",
         ToolKind::text,
         {},
         Rect{100, 100, 800, 600},
         {300, 300},
         {300, 300},
         displayA,
         false},
        {"text tool drags a region",
         ToolKind::text,
         {},
         {},
         {100, 100},
         {200, 200},
         Rect{100, 100, 100, 100},
         false},
        {"click outside the selection ignores the hover",
         ToolKind::pointer,
         Rect{100, 100, 50, 50},
         Rect{500, 100, 800, 600},
         {600, 300},
         {600, 300},
         displayA,
         false},
        {"drag outside the selection replaces it",
         ToolKind::rect,
         Rect{100, 100, 50, 50},
         {},
         {500, 500},
         {600, 650},
         Rect{500, 500, 100, 150},
         false},
    };
    for (const ReleaseCase& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, offsetDisplays());
        ScriptedWindowServer windows;
        if (k.hover)
            windows.list->push_back(ScriptedWindowServer::window(42, *k.hover));
        c.windowServer = &windows;
        c.state.tool = k.tool;
        c.selection = k.selection;
        c.hint = "拖动框选";
        c.toolbarOrigin = Point{5, 5};
        c.pickWindowID = 7;
        c.pickPoint = Point{1, 1};
        c.pickCompletion = QImage(2, 2, QImage::Format_RGB32);
        c.pickCompletionRect = Rect{1, 1, 2, 2};

        c.mouseDown(k.press);
        EXPECT_EQ(c.drag.kind, DragKind{DragKinds::NewSelection{}});
        if (!(k.release == k.press)) {
            c.mouseDragged(k.release);
            EXPECT_FALSE(c.toolbar) << "hidden while a new selection is dragged";
            EXPECT_FALSE(c.hover);
            EXPECT_EQ(c.selection, Rect::fromPoints(k.press, k.release)) << "unclamped while dragging";
        }
        c.mouseUp(k.release);

        EXPECT_EQ(c.selection, k.expected);
        EXPECT_EQ(c.drag, DragState{});
        EXPECT_FALSE(c.dragHover);
        EXPECT_FALSE(c.hint);
        EXPECT_FALSE(c.toolbarOrigin) << "the toolbar goes back to its own place";
        EXPECT_TRUE(c.toolbar);
        EXPECT_FALSE(c.pickCompletion);
        EXPECT_FALSE(c.pickCompletionRect);
        if (k.picked) {
            EXPECT_EQ(c.pickWindowID, 42u);
            EXPECT_EQ(c.pickPoint, k.release);
        } else {
            EXPECT_FALSE(c.pickWindowID);
            EXPECT_FALSE(c.pickPoint);
        }
    }
}

TEST_F(OverlayPointerTest, ClickWithoutDisplaysLeavesNoSelection)
{
    OverlayController c(OverlayArgs{}, std::make_shared<CanvasModel>(canvas, std::vector<Shot>{}));
    c.mouseDown({10, 10});
    c.mouseUp({10, 10});
    EXPECT_FALSE(c.selection);
    EXPECT_FALSE(c.toolbar);
}

// ---- Moving and resizing the selection ----

struct MoveCase {
    const char* name;
    Point press;
    Point dragTo;
    DragKind kind;
    Rect whileDragging;
    Rect afterRelease;
};

TEST_F(OverlayPointerTest, MoveAndResizeFollowThePointerAndArePulledBackOnRelease)
{
    const Rect start{100, 100, 200, 100};
    const MoveCase cases[] = {
        {"move half off the left edge",
         {150, 150},
         {-50, 100},
         DragKinds::MoveSelection{},
         Rect{-100, 50, 200, 100},
         Rect{0, 50, 200, 100}},
        {"move past the bottom right",
         {150, 150},
         {3400, 1100},
         DragKinds::MoveSelection{},
         Rect{3350, 1050, 200, 100},
         Rect{3160, 880, 200, 100}},
        {"resize by the bottom right handle",
         {300, 200},
         {400, 260},
         DragKinds::Resize{Handle::br},
         Rect{100, 100, 300, 160},
         Rect{100, 100, 300, 160}},
        {"resize by the top left handle off the canvas",
         {100, 100},
         {-30, -200},
         DragKinds::Resize{Handle::tl},
         Rect{-30, -200, 330, 400},
         Rect{0, -100, 330, 400}},
        {"resize past the opposite corner",
         {300, 200},
         {50, 50},
         DragKinds::Resize{Handle::br},
         Rect{50, 50, 50, 50},
         Rect{50, 50, 50, 50}},
    };
    for (const MoveCase& k : cases) {
        SCOPED_TRACE(k.name);
        c.selection = start;
        c.toolbarOrigin = Point{2000, 700};
        c.pickWindowID = 9;
        c.doc.shapes = {MosaicShape{{120, 120, 10, 10}}};
        c.refresh();

        c.mouseDown(k.press);
        EXPECT_EQ(c.drag.kind, k.kind);
        EXPECT_EQ(c.drag.baseRect, start);
        c.mouseDragged(k.dragTo);
        EXPECT_EQ(c.selection, k.whileDragging);
        c.mouseUp(k.dragTo);

        EXPECT_EQ(c.selection, k.afterRelease);
        EXPECT_EQ(c.drag, DragState{});
        EXPECT_EQ(c.toolbarOrigin, (Point{2000, 700})) << "a dropped toolbar stays where it was put";
        EXPECT_EQ(c.pickWindowID, 9u) << "the window pick stays";
        EXPECT_EQ(c.doc.shapes, (std::vector<Shape>{MosaicShape{{120, 120, 10, 10}}}))
            << "annotations stay on the canvas";
    }
}

TEST(OverlayPointerPrecisionTest, SelectionsKeepThePointersPrecisionDownToTheExportedPixels)
{
    // On a dense display the pointer moves in fractions of a point (a device pixel is half a
    // point at 200 %, a third at 150 %). A region dragged, then resized and moved by whole device
    // pixels keeps those fractions, and its export holds exactly the pixels it spans.
    struct Step {
        QPoint press, release; // device pixels
        QRect pixels;          // the selection afterwards, in device pixels
    };
    const struct {
        const char* name;
        double scale;
        std::vector<Step> steps;
    } cases[] = {
        {"100 %",
         1,
         {{{601, 401}, {1201, 801}, {601, 401, 600, 400}},
          {{1201, 801}, {1300, 900}, {601, 401, 699, 499}},
          {{700, 500}, {703, 497}, {604, 398, 699, 499}}}},
        {"150 %",
         1.5,
         {{{601, 401}, {1201, 801}, {601, 401, 600, 400}},
          {{1201, 801}, {1301, 902}, {601, 401, 700, 501}},
          {{700, 500}, {703, 497}, {604, 398, 700, 501}}}},
        {"200 %",
         2,
         {{{601, 401}, {1201, 801}, {601, 401, 600, 400}},
          {{1201, 801}, {1301, 903}, {601, 401, 700, 502}},
          {{700, 500}, {703, 497}, {604, 398, 700, 502}}}},
        {"150 %, dragged up and to the left", 1.5, {{{1202, 805}, {599, 400}, {599, 400, 603, 405}}}},
    };
    const QImage frozen = Pixels::positionImage(1920, 1080);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Rect display{0, 0, 1920 / k.scale, 1080 / k.scale};
        auto model =
            std::make_shared<CanvasModel>(display, std::vector<Shot>{Shot::fromImage(display, frozen)});
        ScriptedOverlayPlatform platform;
        OverlayController c{OverlayArgs{}, model};
        c.platform = &platform;
        const auto point = [&](QPoint device) { return Point{device.x() / k.scale, device.y() / k.scale}; };
        for (const Step& step : k.steps) {
            c.mouseDown(point(step.press));
            c.mouseDragged(point(step.release));
            c.mouseUp(point(step.release));
            ASSERT_TRUE(c.selection);
            const Rect expected{step.pixels.x() / k.scale, step.pixels.y() / k.scale,
                                step.pixels.width() / k.scale, step.pixels.height() / k.scale};
            for (const auto& [got, want] : {std::pair{c.selection->x, expected.x},
                                            {c.selection->y, expected.y},
                                            {c.selection->width, expected.width},
                                            {c.selection->height, expected.height}})
                EXPECT_NEAR(got, want, 1e-9) << NumberText::shortest(*c.selection);
            const auto image =
                ImageExport::renderImage(*model, c.doc, c.selection, std::nullopt, std::nullopt);
            ASSERT_TRUE(image);
            EXPECT_TRUE(*image == frozen.copy(step.pixels))
                << image->width() << " x " << image->height() << ", top-left from "
                << Pixels::describe(Pixels::at(*image, 0, 0));
        }
    }
}

// ---- Annotations ----

struct ToolCase {
    const char* name;
    ToolKind tool;
    std::vector<Point> path;
    std::optional<Shape> committed;
};

TEST_F(OverlayPointerTest, EveryToolPreviewsWhileDraggingAndCommitsOnRelease)
{
    const Color blue = ToolState::palette()[4];
    const std::vector<Point> stroke{{200, 200}, {210, 205}, {220, 215}};
    const std::vector<Point> backwards{{300, 300}, {250, 280}, {200, 250}};
    const ToolCase cases[] = {
        {"rect drawn backwards", ToolKind::rect, backwards, RectShape{{200, 250, 100, 50}, blue, 8}},
        {"ellipse drawn backwards", ToolKind::ellipse, backwards, EllipseShape{{200, 250, 100, 50}, blue, 8}},
        {"arrow keeps its head at the release", ToolKind::arrow, backwards,
         ArrowShape{{300, 300}, {200, 250}, blue, 8}},
        {"mosaic", ToolKind::mosaic, backwards, MosaicShape{{200, 250, 100, 50}}},
        {"rect one point long",
         ToolKind::rect,
         {{300, 300}, {301, 300}},
         RectShape{{300, 300, 1, 0}, blue, 8}},
        {"rect click", ToolKind::rect, {{300, 300}}, std::nullopt},
        {"ellipse click", ToolKind::ellipse, {{300, 300}}, std::nullopt},
        {"arrow click", ToolKind::arrow, {{300, 300}}, std::nullopt},
        {"mosaic click", ToolKind::mosaic, {{300, 300}}, std::nullopt},
        {"pen keeps every point", ToolKind::pen, stroke, StrokeShape{stroke, blue, 8, false}},
        {"highlighter", ToolKind::highlighter, stroke, StrokeShape{stroke, blue, 8, true}},
        {"pen click is one point", ToolKind::pen, {{200, 200}}, StrokeShape{{{200, 200}}, blue, 8, false}},
        {"number click", ToolKind::number, {{200, 200}}, NumberShape{{200, 200}, 1, blue, 14}},
        {"number dragged lands at the release", ToolKind::number, stroke,
         NumberShape{{220, 215}, 1, blue, 14}},
    };
    for (const ToolCase& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, offsetDisplays());
        c.selection = Rect{100, 100, 1000, 700};
        c.state.tool = k.tool;
        c.state.colorIndex = 4;
        c.state.widthIndex = 2;
        const Shape undone = MosaicShape{{1, 1, 1, 1}};
        c.doc.redoStack = {undone};

        c.mouseDown(k.path.front());
        EXPECT_EQ(c.drag.kind, DragKind{DragKinds::Draw{k.tool}});
        EXPECT_EQ(c.drag.points.front(), k.path.front());
        for (std::size_t i = 1; i < k.path.size(); ++i)
            c.mouseDragged(k.path[i]);
        EXPECT_EQ(c.drag.preview, k.committed) << "the preview is what the release commits";
        c.mouseUp(k.path.back());

        EXPECT_EQ(c.drag, DragState{});
        EXPECT_EQ(c.selection, (Rect{100, 100, 1000, 700})) << "drawing never changes the selection";
        if (k.committed) {
            EXPECT_EQ(c.doc.shapes, std::vector<Shape>{*k.committed});
            EXPECT_TRUE(c.doc.redoStack.empty()) << "a new annotation ends the redo history";
        } else {
            EXPECT_TRUE(c.doc.shapes.empty());
            EXPECT_EQ(c.doc.redoStack, std::vector<Shape>{undone});
        }
    }
}

TEST_F(OverlayPointerTest, ColourAndWidthOutOfRangeAreClampedWhereTheyAreUsed)
{
    c.selection = Rect{100, 100, 1000, 700};
    c.state.tool = ToolKind::rect;
    c.state.colorIndex = 99;
    c.state.widthIndex = -3;
    gesture({{200, 200}, {260, 230}});
    EXPECT_EQ(c.doc.shapes, std::vector<Shape>{(RectShape{{200, 200, 60, 30}, ToolState::palette()[7], 2})});
}

TEST_F(OverlayPointerTest, NumberMarkersNeverReuseANumber)
{
    c.selection = Rect{100, 100, 1000, 700};
    c.state.tool = ToolKind::number;
    gesture({{200, 200}});
    gesture({{300, 200}, {310, 210}}); // a drag takes a number too
    gesture({{400, 200}});
    ASSERT_EQ(c.doc.shapes.size(), 3u);
    EXPECT_EQ(std::get<NumberShape>(c.doc.shapes[2]).index, 3);

    c.keyDown({KeyCode::backspace, 0, ""});
    gesture({{500, 200}});
    ASSERT_EQ(c.doc.shapes.size(), 3u);
    EXPECT_EQ(std::get<NumberShape>(c.doc.shapes[0]).index, 1);
    EXPECT_EQ(std::get<NumberShape>(c.doc.shapes[1]).index, 2);
    EXPECT_EQ(std::get<NumberShape>(c.doc.shapes[2]).index, 4);
    EXPECT_EQ(c.numberCounter, 4);
}

// ---- Toolbar ----

TEST_F(OverlayPointerTest, APressOnAToolbarButtonRunsItsCommandAndStartsNoDrag)
{
    struct Case {
        ToolbarButtonKind button;
        ToolKind tool;
        int colorIndex;
        int widthIndex;
    };
    const Case cases[] = {
        {B::Tool{ToolKind::ellipse}, ToolKind::ellipse, 0, 1},
        {B::Color{5}, ToolKind::pointer, 5, 1},
        {B::Width{0}, ToolKind::pointer, 0, 0},
    };
    for (const Case& k : cases) {
        c.state = ToolState{};
        c.selection = Rect{100, 100, 600, 400};
        c.refresh();
        const Point p = buttonCentre(k.button);
        c.mouseDown(p);
        EXPECT_EQ(c.drag, DragState{});
        c.mouseDragged({p.x + 50, p.y + 50});
        c.mouseUp({p.x + 50, p.y + 50});
        EXPECT_EQ(c.state.tool, k.tool);
        EXPECT_EQ(c.state.colorIndex, k.colorIndex);
        EXPECT_EQ(c.state.widthIndex, k.widthIndex);
        EXPECT_EQ(c.selection, (Rect{100, 100, 600, 400}));
        EXPECT_FALSE(c.toolbarOrigin);
    }
}

TEST_F(OverlayPointerTest, TheToolbarIsDraggedByItsGripOrItsBackgroundAndDroppedInsideTheDisplay)
{
    c.selection = Rect{100, 100, 600, 400};
    c.refresh();
    const Rect frame = c.toolbar->frame;
    const Point background{frame.minX() + 21, frame.minY() + 4};
    for (const ToolbarButton& button : c.toolbar->buttons)
        ASSERT_FALSE(button.rect.contains(background));

    for (const Point press : {buttonCentre(B::Move{}), background}) {
        c.toolbarOrigin.reset();
        c.refresh();
        c.mouseDown(press);
        EXPECT_EQ(c.drag.kind, DragKind{DragKinds::MoveToolbar{}});
        EXPECT_EQ(c.drag.baseRect, frame);

        c.mouseDragged({press.x + 40, press.y - 30});
        EXPECT_EQ(c.toolbarOrigin, (Point{frame.minX() + 40, frame.minY() - 30}));
        EXPECT_EQ(c.toolbar->frame.origin(), (Point{frame.minX() + 40, frame.minY() - 30}));

        // Dropped far beyond the display of the selection: laid out 6 points inside it.
        c.mouseDragged({press.x + 9000, press.y + 9000});
        c.mouseUp({press.x + 9000, press.y + 9000});
        EXPECT_EQ(c.toolbarOrigin, (Point{1440 - frame.width - 6, 900 - 84 - 6}));
        EXPECT_EQ(c.drag, DragState{});
        EXPECT_EQ(c.selection, (Rect{100, 100, 600, 400}));
    }
    EXPECT_EQ(platform.arrowCursors, 2);
}

TEST_F(OverlayPointerTest, TheToolbarTakesAPressOverASelectionHandle)
{
    c.selection = Rect{100, 100, 600, 400}; // bottom-right handle at (700, 500)
    c.state.tool = ToolKind::rect;

    c.toolbarOrigin = Point{690, 490}; // the grip covers the handle
    c.refresh();
    c.mouseDown({700, 500});
    EXPECT_EQ(c.drag.kind, DragKind{DragKinds::MoveToolbar{}});
    c.mouseUp({700, 500});

    c.toolbarOrigin = Point{660, 480}; // the pointer tool's button covers it
    c.refresh();
    c.mouseDown({700, 500});
    EXPECT_EQ(c.drag, DragState{});
    EXPECT_EQ(c.state.tool, ToolKind::pointer);
}

// ---- Right press, idle events, pointer movement ----

TEST_F(OverlayPointerTest, RightPressClearsTheSelectionThenCancels)
{
    c.selection = Rect{100, 100, 600, 400};
    c.pickWindowID = 3;
    c.pickCompletion = QImage(2, 2, QImage::Format_RGB32);
    c.pickCompletionRect = Rect{100, 100, 600, 400};
    c.hint = "钉图没成功：x";
    c.toolbarOrigin = Point{50, 50};
    c.state.tool = ToolKind::arrow;
    c.doc.shapes = {MosaicShape{{1, 1, 5, 5}}};
    c.refresh();

    c.rightClick({800, 300});
    EXPECT_FALSE(c.selection);
    EXPECT_FALSE(c.toolbar);
    EXPECT_FALSE(c.pickWindowID);
    EXPECT_FALSE(c.pickCompletion);
    EXPECT_FALSE(c.pickCompletionRect);
    EXPECT_FALSE(c.hint);
    EXPECT_EQ(c.cursor, (Point{800, 300}));
    EXPECT_EQ(c.toolbarOrigin, (Point{50, 50}));
    EXPECT_EQ(c.state.tool, ToolKind::arrow);
    EXPECT_EQ(c.doc.shapes.size(), 1u);
    EXPECT_FALSE(c.finished);

    c.rightClick({800, 300});
    c.rightClick({800, 300});
    EXPECT_TRUE(c.finished);
    EXPECT_EQ(c.exitCode, 10);
    EXPECT_EQ(platform.hidden, 1);
    EXPECT_EQ(platform.stopped, 1);
}

TEST_F(OverlayPointerTest, RightPressDuringADragLeavesTheDragRunning)
{
    c.selection = Rect{100, 100, 600, 400};
    c.mouseDown({300, 300});
    c.rightClick({320, 300});
    EXPECT_EQ(c.drag.kind, DragKind{DragKinds::MoveSelection{}});
    // The drag goes on from the rectangle it started with; its release still follows.
    c.mouseDragged({340, 300});
    c.mouseUp({340, 300});
    EXPECT_EQ(c.selection, (Rect{140, 100, 600, 400}));
    EXPECT_EQ(c.drag, DragState{});
}

TEST_F(OverlayPointerTest, WithoutADragMovesAndReleasesChangeNothing)
{
    c.selection = Rect{100, 100, 600, 400};
    c.dragHover = Highlight{{1, 2, 3, 4}, HighlightKind::window, ""};
    // Without a refresh the toolbar stays as it is, even when it no longer fits the selection.
    c.toolbar.reset();

    c.mouseDragged({900, 800});
    EXPECT_EQ(c.cursor, (Point{900, 800}));
    c.mouseUp({900, 800});

    EXPECT_FALSE(c.toolbar);
    EXPECT_TRUE(c.dragHover);
    EXPECT_EQ(c.selection, (Rect{100, 100, 600, 400}));
    EXPECT_EQ(c.drag, DragState{});
}

TEST_F(OverlayPointerTest, HoverIsClearedWhileSomethingIsSelectedOrDragged)
{
    const Highlight window{{10, 10, 300, 200}, HighlightKind::window, "Other"};
    ScriptedWindowServer windows;
    windows.list->push_back(ScriptedWindowServer::window(5, window.rect));
    c.windowServer = &windows;
    c.mouseMoved({50, 60});
    EXPECT_EQ(c.cursor, (Point{50, 60}));
    EXPECT_EQ(c.hover, window);

    c.drag.kind = DragKinds::NewSelection{};
    c.mouseMoved({55, 60});
    EXPECT_FALSE(c.hover);

    c.drag = DragState{};
    c.hover = window;
    c.selection = Rect{0, 0, 10, 10};
    c.mouseMoved({60, 60});
    EXPECT_FALSE(c.hover);
}

/// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

TEST_F(OverlayPointerTest, PointerMovementRepaintsOnlyTheDisplaysItConcerns)
{
    CanvasView left(&c, displayA.origin());
    CanvasView right(&c, displayB.origin());
    left.setGeometry(0, 0, 144, 90); // smaller stand-ins; their canvas areas are what counts
    right.setGeometry(200, 0, 192, 108);
    c.views = {&left, &right};
    PaintCounter leftPaints;
    PaintCounter rightPaints;
    left.installEventFilter(&leftPaints);
    right.installEventFilter(&rightPaints);
    left.show();
    right.show();
    QCoreApplication::processEvents();

    c.cursor = {10, 10};
    leftPaints.paints = rightPaints.paints = 0;
    c.mouseMoved({20, 20});
    QCoreApplication::processEvents();
    EXPECT_GT(leftPaints.paints, 0);
    EXPECT_EQ(rightPaints.paints, 0);

    // A highlight reaching onto the right display repaints it too when it goes away (a
    // selection now exists, so the move drops the hover).
    c.hover = Highlight{{100, -50, 1400, 100}, HighlightKind::window, ""};
    c.selection = Rect{10, 10, 50, 50};
    leftPaints.paints = rightPaints.paints = 0;
    c.mouseMoved({30, 20});
    QCoreApplication::processEvents();
    EXPECT_GT(leftPaints.paints, 0);
    EXPECT_GT(rightPaints.paints, 0);
    c.views.clear();
}

// ---- A press while a text is being typed ----

TEST_F(OverlayPointerTest, APressWhileTypingOnlyCommitsTheText)
{
    CanvasView view(&c, displayA.origin());
    view.resize(1440, 900);
    c.views = {&view};
    c.selection = Rect{100, 100, 600, 400};
    c.state.tool = ToolKind::text;
    c.refresh();

    c.mouseDown({200, 200});
    ASSERT_TRUE(c.textEditor.isTyping());
    EXPECT_EQ(c.drag, DragState{}) << "opening the field starts no drag";
    c.mouseUp({200, 200});
    c.textEditor.field()->setText("hi");

    // A press on the done button while typing commits and does not finish.
    const Point done = buttonCentre(B::Done{});
    c.mouseDown(done);
    EXPECT_FALSE(c.textEditor.isTyping());
    EXPECT_EQ(c.doc.shapes, std::vector<Shape>{(TextShape{{200, 200}, "hi", ToolState::palette()[0], 20})});
    EXPECT_EQ(c.drag, DragState{});
    c.mouseUp(done);
    EXPECT_FALSE(c.finished);
    c.views.clear();
}

} // namespace
