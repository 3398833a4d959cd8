#include "overlay/CanvasView.h"

#include "annotate/Draw2D.h"
#include "overlay/Magnifier.h"
#include "overlay/OverlayController.h"
#include "support/Pixels.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>
#include <memory>

namespace {

const QColor frozenColor(200, 180, 40);

/// One 400 x 300 display of a flat colour, its view painted into an image one pixel per point.
struct ViewFixture {
    explicit ViewFixture(Point origin = {0, 0})
        : origin(origin),
          controller(OverlayArgs{},
                     std::make_shared<CanvasModel>(
                         Rect{origin.x, origin.y, 400, 300},
                         std::vector<Shot>{
                             {{origin.x, origin.y, 400, 300}, Pixels::solid(400, 300, frozenColor), 1}}))
    {
        controller.cursor = {origin.x - 1000, origin.y - 1000}; // no loupe, no hint unless asked
    }

    QImage paint()
    {
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        CanvasView::draw(painter, controller, origin, {0, 0, 400, 300});
        return image;
    }

    Point origin;
    OverlayController controller;
};

QColor dimmed(QColor c)
{
    return QColor(qRound(c.red() * 0.55), qRound(c.green() * 0.55), qRound(c.blue() * 0.55));
}

TEST(CanvasViewTest, FrozenImageDimmedOutsideTheSelectionAndClearInside)
{
    ViewFixture f({1000, -200});
    f.controller.selection = Rect{1100, -100, 150, 120};
    const QImage image = f.paint();
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 10, 10), dimmed(frozenColor), 3));
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 180, 160), frozenColor));
    // The one-point frame lies just outside the selection's left edge (local x = 100).
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 99, 170), Qt::white, 8));
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 100, 170), frozenColor));
}

TEST(CanvasViewTest, EmptySelectionShowsNoClearAreaAndNoHover)
{
    ViewFixture f;
    f.controller.selection = Rect{100, 100, 0, 80};
    f.controller.hover = Highlight{{50, 50, 100, 100}, HighlightKind::window, ""};
    const QImage image = f.paint();
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 100, 140), dimmed(frozenColor), 3));
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 70, 70), dimmed(frozenColor), 3));
}

TEST(CanvasViewTest, HoverHighlightOnlyWithoutSelection)
{
    ViewFixture f;
    f.controller.hover = Highlight{{50, 50, 100, 100}, HighlightKind::window, ""};
    QImage image = f.paint();
    const QColor inside = Pixels::at(image, 100, 100);
    EXPECT_GT(inside.blue(), dimmed(frozenColor).blue() + 20); // tinted blue
    EXPECT_TRUE(
        Pixels::near(Pixels::at(image, 49, 100), QColor::fromRgbF(0.35f, 0.68f, 1.0f), 4)); // outline outside
}

TEST(CanvasViewTest, SizeTagAboveTheSelectionOrInsideNearTheTop)
{
    // The label's dark background at its left padding: above the selection when there is room...
    ViewFixture roomy;
    roomy.controller.selection = Rect{100, 100, 200, 100};
    QImage image = roomy.paint();
    EXPECT_LT(Pixels::at(image, 102, 100 - 24 + 2).red(), 40);
    // ...otherwise 6 points below the selection's top edge, inside it.
    ViewFixture tight;
    tight.controller.selection = Rect{100, 20, 200, 100};
    image = tight.paint();
    EXPECT_LT(Pixels::at(image, 102, 20 + 6 + 2).red(), 60); // over the clear area
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 130, 10), dimmed(frozenColor), 3));
    EXPECT_EQ(Draw2D::sizeTagText({0, 0, 300.5, 199.49}), "301 × 199");
    EXPECT_EQ(Draw2D::sizeTagText({0, 0, 1440, 900}), "1440 × 900");
}

TEST(CanvasViewTest, CompletionShowsWholeOverTheDimming)
{
    ViewFixture f;
    f.controller.selection = Rect{100, 100, 50, 50};
    f.controller.pickCompletion = Pixels::solid(400, 200, Qt::cyan); // 2x density
    f.controller.pickCompletionRect = Rect{20, 40, 200, 100};
    const QImage image = f.paint();
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 30, 50), Qt::cyan)); // outside the selection, undimmed
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 219, 139), Qt::cyan));
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 221, 141), dimmed(frozenColor), 3)); // clipped to its rect
}

TEST(CanvasViewTest, HintBannerOnlyOnTheDisplayUnderThePointer)
{
    ViewFixture f;
    f.controller.hint = "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消";
    QImage image = f.paint();
    // Banner: centred, from maxY - 62 to maxY - 32; probe its vertical middle near the centre.
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 200, 300 - 47), dimmed(frozenColor), 3));
    f.controller.cursor = {200, 150};
    image = f.paint();
    const QColor banner = Pixels::at(image, 200 - 10, 300 - 60);
    EXPECT_LT(banner.red(), 30);
}

/// Collects the regions a widget is asked to repaint.
struct PaintRecorder : QObject {
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion painted;
};

TEST(CanvasViewTest, APointerMoveRepaintsOnlyTheLoupesOldAndNewPlaces)
{
    ViewFixture f;
    CanvasView view(&f.controller, f.origin);
    view.resize(400, 300);
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    view.show();
    QCoreApplication::processEvents();

    recorder.painted = QRegion();
    view.pointerMoved({50, 50}, {60, 55});
    QCoreApplication::processEvents();
    const QRect bounds = recorder.painted.boundingRect();
    EXPECT_FALSE(bounds.isEmpty());
    EXPECT_TRUE(QRect(40, 40, 360, 200).contains(bounds))
        << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x" << bounds.height();
    for (const Point p : {Point{50, 50}, Point{60, 55}}) {
        const Rect loupe = Magnifier::loupeRect(p, {0, 0, 400, 300});
        EXPECT_TRUE(
            recorder.painted.contains(QRectF(loupe.x, loupe.y, loupe.width, loupe.height).toAlignedRect()));
    }

    // Crossing onto another display repaints the whole view (the hint banner moves with it).
    recorder.painted = QRegion();
    view.pointerMoved({60, 55}, {-10, 55});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.painted.boundingRect(), QRect(0, 0, 400, 300));
}

TEST(CanvasViewTest, NoShotsPaintsNothing)
{
    OverlayController controller(OverlayArgs{},
                                 std::make_shared<CanvasModel>(Rect{0, 0, 10, 10}, std::vector<Shot>{}));
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    CanvasView::draw(painter, controller, {0, 0}, {0, 0, 10, 10});
    painter.end();
    EXPECT_TRUE(Pixels::near(Pixels::at(image, 5, 5), Qt::magenta));
}

} // namespace
