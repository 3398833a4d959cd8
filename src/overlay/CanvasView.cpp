// CanvasView: painting of one display, back to front: frozen image, dimming, the clear
// selection with frame, size tag and handles, completion, annotations, hover, toolbar,
// loupe, hint.
#include "overlay/CanvasView.h"

#include "annotate/Annotations.h"
#include "annotate/Draw2D.h"
#include "annotate/Paint.h"
#include "annotate/Selection.h"
#include "desktop/ScreenCoordinates.h"
#include "overlay/ChromeText.h"
#include "overlay/KeyTranslation.h"
#include "overlay/Magnifier.h"
#include "overlay/OverlayController.h"
#include "overlay/PrecisePointer.h"
#include "overlay/ScrollingMode.h"
#include "overlay/ScrollingView.h"
#include "overlay/Toolbar.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

/// The frozen image of the view: the shot that starts at the view's origin, else the one
/// under its centre.
const Shot* viewShot(const CanvasModel& model, Point canvasOrigin, const Rect& bounds)
{
    for (const Shot& shot : model.shots)
        if (shot.rect.x == canvasOrigin.x && shot.rect.y == canvasOrigin.y)
            return &shot;
    return model.shot({bounds.midX() + canvasOrigin.x, bounds.midY() + canvasOrigin.y});
}

void strokeRect(QPainter& painter, const Rect& r, const Color& color, double width)
{
    painter.setPen(QPen(Paint::toQt(color), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(Paint::toQt(r));
}

template <typename Needed>
void drawSelection(QPainter& painter, const QImage& frozen, const Rect& selection, Point origin,
                   const Rect& bounds, const Needed& needed)
{
    const Rect local = selection.offsetBy(-origin.x, -origin.y);

    painter.save();
    painter.setClipRect(Paint::toQt(local), Qt::IntersectClip);
    painter.drawImage(Paint::toQt(bounds), frozen);
    painter.restore();

    strokeRect(painter, local.insetBy(-0.5, -0.5), Color::white(1), 1);

    double tagY = local.minY() - 24;
    if (tagY < bounds.minY() + 2)
        tagY = local.minY() + 6;
    const Size tag = Draw2D::measure(Draw2D::sizeTagText(selection), 12);
    if (needed(Rect{local.minX() - 2, tagY - 2, tag.width + 18, tag.height + 10}))
        Draw2D::sizeTag(painter, selection, {local.minX(), tagY});

    for (const Handle handle : allHandles) {
        const Point q = Sel::handlePoint(handle, selection);
        const Rect box{q.x - 4.5 - origin.x, q.y - 4.5 - origin.y, 9, 9};
        if (!needed(box.insetBy(-2, -2)))
            continue;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Paint::toQt(Color::white(1)));
        painter.drawEllipse(Paint::toQt(box));
        painter.setPen(QPen(Paint::toQt(Color::white(0.2, 0.85)), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(Paint::toQt(box.insetBy(0.5, 0.5)));
    }
}

void drawHover(QPainter& painter, const Highlight& hover, const CanvasModel& model, Point origin)
{
    const Rect local = hover.rect.offsetBy(-origin.x, -origin.y);
    painter.fillRect(Paint::toQt(local), Paint::toQt(Color::rgba(0.16, 0.5, 0.98, 0.16)));
    strokeRect(painter, local.insetBy(-1, -1), Color::rgba(0.35, 0.68, 1.0, 1.0), 2);
    if (hover.title.empty())
        return;
    // The room test uses the canvas's top edge: a window near the top of a lower display
    // keeps its title above it, partly on the display above.
    double y = hover.rect.minY() - 22;
    if (y < model.canvas.minY() + 2)
        y = hover.rect.minY() + 6;
    Draw2D::label(painter, hover.title, {hover.rect.minX() - origin.x, y - origin.y});
}

void drawToolbar(QPainter& painter, const OverlayController& controller, Point origin)
{
    const ToolbarModel& toolbar = *controller.toolbar;
    painter.save();
    painter.translate(-origin.x, -origin.y);
    painter.setPen(QPen(Paint::toQt(Toolbar::bgStroke), 1));
    painter.setBrush(Paint::toQt(Toolbar::bg));
    painter.drawRoundedRect(Paint::toQt(toolbar.frame), 10, 10);
    for (const ToolbarButton& button : toolbar.buttons) {
        // While scrolling only the commands work: the rest is drawn faded.
        painter.save();
        if (controller.scrolling && !Scrolling::buttonWorks(button.kind))
            painter.setOpacity(0.3);
        Toolbar::drawButton(button, painter, controller.state, controller.doc);
        painter.restore();
    }
    painter.restore();
}

/// The hint's banner: centred near the bottom of the view.
Rect hintBanner(const std::string& hint, const Rect& bounds)
{
    const double bannerWidth = Draw2D::measure(hint, ChromeText::hintSize).width + 32;
    return {bounds.midX() - bannerWidth / 2, bounds.maxY() - 62, bannerWidth, 30};
}

void drawHint(QPainter& painter, const std::string& hint, const Rect& bounds)
{
    const Rect banner = hintBanner(hint, bounds);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Paint::toQt(Color::white(0.06, 0.86)));
    painter.drawRoundedRect(Paint::toQt(banner), 15, 15);
    Draw2D::text(painter, hint, ChromeText::hintSize, QFont::Normal, {banner.minX() + 16, banner.minY() + 7},
                 Color::white(1));
}

} // namespace

CanvasView::CanvasView(OverlayController* controller, Point canvasOrigin, QWidget* parent)
    : QWidget(parent), controller(controller), canvasOrigin(canvasOrigin)
{
    setMouseTracking(true);
    // Presses and drags keep the pointer's device precision: a region's edges land on the pixels
    // the user pointed at, not on the nearest whole point.
    PrecisePointer::install(*this);
    // Keys reach the view by Tab or by its own left press (mousePressEvent), never by Qt's focus
    // on click: that would take the keyboard from an open text field on every button, before
    // the view even sees which one was pressed.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setCursor(Qt::CrossCursor);
    // Nothing the view shows depends on whether its window is active. Qt repaints a whole view
    // when activation moves unless the palette is the same either way, so it is made so.
    QPalette same = palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        same.setBrush(QPalette::Inactive, QPalette::ColorRole(role),
                      same.brush(QPalette::Active, QPalette::ColorRole(role)));
    setPalette(same);
}

void CanvasView::mousePressEvent(QMouseEvent* event)
{
    const Point p = eventPoint(event);
    if (event->button() == Qt::RightButton) {
        // Neither the keyboard nor the focus moves: a text being typed stays open, and so does
        // its window's hold on the keys.
        if (controller)
            controller->rightClick(p);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The window pressed in takes the keyboard, so that a text field opened here gets the keys.
    if (QWindow* handle = window()->windowHandle()) {
        handle->requestActivate();
        handle->setKeyboardGrabEnabled(true);
    }
    setFocus(Qt::MouseFocusReason);
    if (controller)
        controller->mouseDown(p);
}

void CanvasView::mouseMoveEvent(QMouseEvent* event)
{
    const Point p = eventPoint(event);
    syncCursor(p);
    if (!controller)
        return;
    if (event->buttons().testFlag(Qt::LeftButton))
        controller->mouseDragged(p);
    else if (event->buttons() == Qt::NoButton)
        controller->mouseMoved(p);
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (controller && event->button() == Qt::LeftButton)
        controller->mouseUp(eventPoint(event));
}

void CanvasView::enterEvent(QEnterEvent* event)
{
    const Point p = eventPoint(event);
    syncCursor(p);
    if (controller)
        controller->mouseMoved(p);
}

void CanvasView::keyPressEvent(QKeyEvent* event)
{
    // Every key is the controller's: unhandled ones do nothing at all.
    event->accept();
    if (!controller)
        return;
    if (const std::optional<bool> option =
            KeyTranslation::optionHeldAfter(event->key(), event->modifiers(), true);
        option && !event->isAutoRepeat())
        controller->optionsChanged(*option);
    // While a text is typed the keys are the field's, wherever the keyboard happens to be.
    if (QLineEdit* field = controller->textEditor.field(); field && field->window() != window()) {
        QCoreApplication::sendEvent(field, event);
        return;
    }
    controller->keyDown(KeyTranslation::fromQt(event->key(), event->modifiers(), event->text()));
}

void CanvasView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (!controller || event->isAutoRepeat())
        return;
    if (const std::optional<bool> option =
            KeyTranslation::optionHeldAfter(event->key(), event->modifiers(), false))
        controller->optionsChanged(*option);
}

Rect CanvasView::cursorFootprint(Point local, const Rect& bounds)
{
    const Rect loupe = Magnifier::loupeRect(local, bounds);
    const Point label = Magnifier::labelOrigin(loupe, bounds);
    // The readout's width depends on its digits; 400 points hold the longest it can be (the
    // colour included).
    const Rect labelArea{label.x - 1, label.y - 1, 402, 26};
    return loupe.insetBy(-2, -2).unionWith(labelArea);
}

void CanvasView::pointerMoved(Point from, Point to)
{
    const Rect area{canvasOrigin.x, canvasOrigin.y, double(width()), double(height())};
    const bool hadPointer = area.contains(from);
    const bool hasPointer = area.contains(to);
    if (hadPointer != hasPointer) {
        update(); // the hint banner follows the pointer from display to display
        return;
    }
    if (!hasPointer)
        return;
    const Rect bounds{0, 0, area.width, area.height};
    for (const Point p : {from, to}) {
        const Rect r = cursorFootprint({p.x - canvasOrigin.x, p.y - canvasOrigin.y}, bounds);
        update(QRectF(r.x, r.y, r.width, r.height).toAlignedRect());
    }
}

Point CanvasView::eventPoint(const QSinglePointEvent* event) const
{
    const QPointF local = event->position();
    if ((local.x() >= 0 && local.x() < width() && local.y() >= 0 && local.y() < height()) ||
        ScreenCoordinates::displays().empty())
        return canvasPoint(local);
    const QPointF global = event->globalPosition();
    return ScreenCoordinates::canvasFromQt({global.x(), global.y()});
}

void CanvasView::syncCursor(Point p)
{
    const bool overToolbar = controller && controller->toolbar && controller->toolbar->frame.contains(p);
    const Qt::CursorShape shape = overToolbar ? Qt::ArrowCursor : Qt::CrossCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
}

void CanvasView::paintEvent(QPaintEvent* event)
{
    if (!controller)
        return;
    if (!surface) {
        const Rect bounds{0, 0, double(width()), double(height())};
        QPainter painter(this);
        paintRegion(painter, *controller, canvasOrigin, bounds, event->region());
        return;
    }
    if (holding) {
        const bool first = heldRegion.isEmpty();
        heldRegion += event->region();
        if (first && paintRequestedOnce)
            paintRequestedOnce();
        return;
    }
    presentRegion(event->region());
}

void CanvasView::presentRegion(const QRegion& region)
{
    const Rect bounds{0, 0, double(width()), double(height())};
    surface->present(region, [this, &bounds](QPainter& painter, const QRegion& part) {
        paintRegion(painter, *controller, canvasOrigin, bounds, part);
    });
    // A child widget blends over what Qt's backing store holds under it, so that part is
    // painted there as well.
    QRegion underChildren;
    for (const QObject* child : children())
        if (const auto* widget = qobject_cast<const QWidget*>(child); widget && widget->isVisible())
            underChildren += widget->geometry();
    underChildren &= region;
    if (!underChildren.isEmpty()) {
        QPainter painter(this);
        paintRegion(painter, *controller, canvasOrigin, bounds, underChildren);
    }
}

void CanvasView::holdPaints(std::function<void()> requested)
{
    if (!surface)
        return;
    holding = true;
    paintRequestedOnce = std::move(requested);
}

void CanvasView::releasePaints()
{
    if (!holding)
        return;
    holding = false;
    paintRequestedOnce = nullptr;
    const QRegion region = std::exchange(heldRegion, QRegion());
    if (!region.isEmpty() && controller && surface)
        presentRegion(region);
}

void CanvasView::focusInEvent(QFocusEvent* event)
{
    event->accept();
}

void CanvasView::focusOutEvent(QFocusEvent* event)
{
    event->accept();
}

void CanvasView::childEvent(QChildEvent* event)
{
    // Over a surface of the platform's a child drawn into the view would stay hidden under it: a
    // window of its own (without making the view one) shows above it.
    if (surface && event->type() == QEvent::ChildPolished)
        if (auto* widget = qobject_cast<QWidget*>(event->child()); widget && !widget->isWindow()) {
            widget->setAttribute(Qt::WA_DontCreateNativeAncestors, true);
            widget->setAttribute(Qt::WA_NativeWindow, true);
            widget->raise();
        }
    QWidget::childEvent(event);
}

void CanvasView::paintRegion(QPainter& painter, const OverlayController& controller, Point canvasOrigin,
                             const Rect& bounds, const QRegion& region)
{
    draw(painter, controller, canvasOrigin, bounds, &region);
}

std::vector<Rect> CanvasView::hoverFootprint(const Highlight& hover)
{
    std::vector<Rect> rects{hover.rect.standardized().insetBy(-3, -3)};
    if (!hover.title.empty()) {
        // The label sits above the window, or inside it near the canvas's top edge.
        const Size text = Draw2D::measure(hover.title, 12);
        const double width = text.width + 14 + 4, height = text.height + 6 + 4;
        const Rect r = hover.rect.standardized();
        rects.push_back({r.minX() - 2, r.minY() - 24, width, height});
        rects.push_back({r.minX() - 2, r.minY() + 4, width, height});
    }
    return rects;
}

std::vector<Rect> CanvasView::selectionDecorations(const Rect& selection)
{
    const Rect s = selection.standardized();
    constexpr double band = 7; // the frame's pixel and the handles' 9-point circles, with fringe
    std::vector<Rect> rects{
        {s.minX() - band, s.minY() - band, s.width + 2 * band, 2 * band},
        {s.minX() - band, s.maxY() - band, s.width + 2 * band, 2 * band},
        {s.minX() - band, s.minY() - band, 2 * band, s.height + 2 * band},
        {s.maxX() - band, s.minY() - band, 2 * band, s.height + 2 * band},
    };
    // The size tag sits above the selection, or inside it near the view's top edge.
    const Size tag = Draw2D::measure(Draw2D::sizeTagText(s), 12);
    const double width = tag.width + 14 + 4, height = tag.height + 6 + 4;
    rects.push_back({s.minX() - 2, s.minY() - 26, width, height});
    rects.push_back({s.minX() - 2, s.minY() + 4, width, height});
    return rects;
}

void CanvasView::repaintCanvas(const std::vector<Rect>& canvasRects)
{
    const Rect area{canvasOrigin.x, canvasOrigin.y, double(width()), double(height())};
    for (const Rect& r : canvasRects) {
        const Rect part = r.standardized().intersection(area);
        if (part.isEmpty())
            continue;
        const QRectF local(part.x - area.x, part.y - area.y, part.width, part.height);
        update(local.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

void CanvasView::draw(QPainter& painter, const OverlayController& controller, Point origin,
                      const Rect& bounds, const QRegion* dirty)
{
    CanvasModel& model = *controller.model;
    const Shot* shot = viewShot(model, origin, bounds);
    if (!shot)
        return;
    // Parts wholly outside the repainted area are skipped; the clip keeps the rest inside it.
    const auto needed = [&](const Rect& local) {
        return !dirty ||
               dirty->intersects(QRectF(local.x, local.y, local.width, local.height).toAlignedRect());
    };
    const auto neededOnCanvas = [&](const Rect& canvasRect) {
        return needed(canvasRect.offsetBy(-origin.x, -origin.y));
    };

    painter.save();
    if (dirty)
        painter.setClipRegion(*dirty, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(Paint::toQt(bounds), shot->image);
    painter.restore();

    painter.fillRect(Paint::toQt(bounds), Paint::toQt(Color::white(0, 0.45)));

    const bool hasSelection = controller.selection && !controller.selection->isEmpty();
    if (hasSelection)
        drawSelection(painter, shot->image, *controller.selection, origin, bounds, needed);
    if (controller.scrolling) {
        // The opening shows the window below wherever the desktop lets a transparent pixel show
        // it (elsewhere the desktop cuts the opening out of the window).
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(Paint::toQt(controller.scrolling->region.offsetBy(-origin.x, -origin.y)),
                         Qt::transparent);
        painter.restore();
    }

    if (controller.pickCompletion && controller.pickCompletionRect) {
        painter.save();
        const QRectF target = Paint::toQt(controller.pickCompletionRect->offsetBy(-origin.x, -origin.y));
        painter.setClipRect(target, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, *controller.pickCompletion);
        painter.restore();
    }

    painter.save();
    painter.translate(-origin.x, -origin.y);
    for (const Shape& shape : controller.doc.shapes)
        if (neededOnCanvas(Render::bounds(shape)))
            Render::shape(shape, painter, model);
    if (controller.drag.preview && neededOnCanvas(Render::bounds(*controller.drag.preview)))
        Render::shape(*controller.drag.preview, painter, model);
    painter.restore();

    if (!controller.selection && controller.hover) {
        const std::vector<Rect> footprint = hoverFootprint(*controller.hover);
        if (std::any_of(footprint.begin(), footprint.end(), neededOnCanvas))
            drawHover(painter, *controller.hover, model, origin);
    }

    if (controller.toolbar && neededOnCanvas(controller.toolbar->frame.insetBy(-2, -2)))
        drawToolbar(painter, controller, origin);

    if (const std::optional<Rect> button = ScrollingView::tooltipButton(controller, controller.cursor);
        button && neededOnCanvas(ScrollingView::tooltipArea(*button, controller.toolbar->frame)))
        ScrollingView::drawTooltip(painter, controller, origin);
    if (const std::optional<Rect> strip = ScrollingView::strip(controller); strip && neededOnCanvas(*strip))
        ScrollingView::drawStrip(painter, controller, origin);

    // The loupe magnifies the frozen picture, which a scrolling capture no longer shows.
    const Point pointer{controller.cursor.x - origin.x, controller.cursor.y - origin.y};
    if (!controller.scrolling && needed(cursorFootprint(pointer, bounds)))
        Magnifier::draw(painter, controller.cursor, model, controller.selection, origin, bounds);

    const Rect viewRect{origin.x, origin.y, bounds.width, bounds.height};
    if (controller.hint && viewRect.contains(controller.cursor) &&
        needed(hintBanner(*controller.hint, bounds).insetBy(-2, -2)))
        drawHint(painter, *controller.hint, bounds);

    painter.restore();
}
