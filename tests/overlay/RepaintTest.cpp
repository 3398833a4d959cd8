// Partial repaints: after every step of a scripted session, the views' accumulated partial
// paints must equal one full paint of the same state, pixel for pixel.
#include "desktop/ScriptedWindowServer.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "support/ScriptedOverlayPlatform.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>
#include <memory>

namespace {

const Rect left{0, 0, 640, 400};
const Rect right{640, -60, 480, 400};
const Rect repaintCanvas{0, -60, 1120, 460};

/// A frozen screen where every pixel differs from its neighbours, so that any missed repaint
/// shows.
QImage frozen(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) & 0xff, (y * 5 + x) & 0xff, (x ^ y) & 0xff));
    return image;
}

/// Keeps what a view has on screen: every paint event's region painted into an image of its own.
struct ScreenOfView : QObject {
    ScreenOfView(CanvasView& view) : view(view), screen(view.size(), QImage::Format_ARGB32_Premultiplied)
    {
        screen.fill(Qt::black);
        view.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const auto* paint = static_cast<QPaintEvent*>(event);
            QPainter painter(&screen);
            CanvasView::paintRegion(painter, *view.controller, view.canvasOrigin,
                                    {0, 0, double(view.width()), double(view.height())}, paint->region());
        }
        return false;
    }
    QImage full() const
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        CanvasView::draw(painter, *view.controller, view.canvasOrigin,
                         {0, 0, double(view.width()), double(view.height())});
        return image;
    }
    CanvasView& view;
    QImage screen;
};

struct RepaintTest : testing::Test {
    RepaintTest()
    {
        std::vector<Shot> shots{{left, frozen(640, 400, 0), 1}, {right, frozen(480, 400, 90), 1}};
        c = std::make_unique<OverlayController>(
            OverlayArgs{}, std::make_shared<CanvasModel>(repaintCanvas, std::move(shots)));
        c->platform = &platform;
        c->windowServer = &windows;
        windows.list->push_back(ScriptedWindowServer::window(1, {40, 30, 200, 150}));
        windows.list->push_back(ScriptedWindowServer::window(2, {300, 100, 500, 250})); // across both views
        (*windows.list)[1].name = "跨屏窗口";
        leftView = std::make_unique<CanvasView>(c.get(), left.origin());
        rightView = std::make_unique<CanvasView>(c.get(), right.origin());
        leftView->setGeometry(0, 0, 640, 400);
        rightView->setGeometry(700, 0, 480, 400);
        c->views = {leftView.get(), rightView.get()};
        screens.push_back(std::make_unique<ScreenOfView>(*leftView));
        screens.push_back(std::make_unique<ScreenOfView>(*rightView));
        leftView->show();
        rightView->show();
        c->hint = "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消";
        c->refresh();
        settle();
    }
    ~RepaintTest() override { c->views.clear(); }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    /// After a step, each view shows exactly what a full paint shows.
    void expectScreensWhole(const std::string& step)
    {
        settle();
        for (const auto& s : screens) {
            const QImage full = s->full();
            if (s->screen == full)
                continue;
            int firstX = -1, firstY = -1;
            for (int y = 0; y < full.height() && firstX < 0; ++y)
                for (int x = 0; x < full.width(); ++x)
                    if (s->screen.pixel(x, y) != full.pixel(x, y)) {
                        firstX = x;
                        firstY = y;
                        break;
                    }
            ADD_FAILURE() << step << ": the view at " << s->view.canvasOrigin.x
                          << " differs from a full paint first at (" << firstX << ", " << firstY << ")";
        }
    }

    void drag(std::vector<Point> path, const std::string& step)
    {
        c->mouseDown(path.front());
        expectScreensWhole(step + ", press");
        for (size_t i = 1; i < path.size(); ++i) {
            c->mouseDragged(path[i]);
            expectScreensWhole(step + ", drag step " + std::to_string(i));
        }
        c->mouseUp(path.back());
        expectScreensWhole(step + ", release");
    }

    ScriptedOverlayPlatform platform;
    ScriptedWindowServer windows;
    std::unique_ptr<OverlayController> c;
    std::unique_ptr<CanvasView> leftView, rightView;
    std::vector<std::unique_ptr<ScreenOfView>> screens;
};

TEST_F(RepaintTest, PointerMovesOverWindowsAndDisplays)
{
    const Point path[] = {{10, 10},   {60, 60}, {70, 66},    {250, 90},  {320, 120}, {630, 200},
                          {645, 200}, {900, 0}, {1100, 390}, {639, 399}, {400, 350}};
    for (const Point& p : path) {
        c->mouseMoved(p);
        expectScreensWhole("move to " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    c->optionsChanged(true); // no accessibility: the permission hint
    expectScreensWhole("Alt pressed");
    c->optionsChanged(false);
    expectScreensWhole("Alt released");
}

TEST_F(RepaintTest, SelectionDragsResizesMovesAndToolbar)
{
    drag({{100, 80}, {101, 81}, {180, 150}, {400, 300}, {700, 200}, {600, 250}},
         "new selection across displays");
    const Rect s = *c->selection;
    drag({{s.maxX(), s.midY()},
          {s.maxX() + 3, s.midY()},
          {s.maxX() + 40, s.midY() + 10},
          {s.maxX() - 80, s.midY()}},
         "right edge");
    const Rect t = *c->selection;
    drag({{t.minX(), t.minY()}, {t.minX() - 5, t.minY() - 7}, {t.minX() - 30, t.minY() + 20}},
         "top-left corner");
    const Rect u = *c->selection;
    drag({{u.midX(), u.midY()},
          {u.midX() + 10, u.midY() + 5},
          {u.midX() + 200, u.midY() - 40},
          {u.midX() - 300, u.midY()}},
         "move");
    ASSERT_TRUE(c->toolbar);
    const Rect frame = c->toolbar->frame;
    drag({{frame.minX() + 5, frame.midY()},
          {frame.minX() + 40, frame.midY() - 30},
          {frame.minX() - 100, frame.midY() + 20}},
         "toolbar by its grip");
}

TEST_F(RepaintTest, DrawingEveryKindOfAnnotation)
{
    c->selection = Rect{20, 20, 1000, 360};
    c->refresh();
    expectScreensWhole("selection");
    const struct {
        ToolKind tool;
        std::vector<Point> path;
    } strokes[] = {
        {ToolKind::pen,
         {{100, 100}, {104, 101}, {110, 106}, {130, 120}, {160, 110}, {200, 160}, {660, 170}, {700, 90}}},
        {ToolKind::highlighter, {{120, 200}, {125, 203}, {300, 210}, {680, 215}, {690, 240}}},
        {ToolKind::rect, {{150, 60}, {160, 70}, {400, 250}, {300, 90}}},
        {ToolKind::ellipse, {{500, 60}, {700, 300}, {620, 200}}},
        {ToolKind::arrow, {{600, 300}, {610, 290}, {800, 100}, {450, 50}}},
        {ToolKind::mosaic, {{300, 250}, {500, 330}, {700, 350}}},
        {ToolKind::number, {{350, 300}, {360, 310}, {650, 300}}},
    };
    for (const auto& s : strokes) {
        c->state.tool = s.tool; // as the toolbar or a key would choose it
        c->refresh();
        settle();
        drag(s.path, std::string(toolName(s.tool)));
    }
    c->state.widthIndex = 2;
    c->state.colorIndex = 4;
    c->state.tool = ToolKind::pen;
    c->refresh();
    settle();
    drag({{630, 40}, {640, 45}, {650, 60}, {660, 30}}, "wide pen across the border");
}

} // namespace
