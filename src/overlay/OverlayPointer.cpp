// OverlayController, pointer role: presses, drags and releases as one drag state machine, and
// the annotations drawn with them. Never paints, and never talks to the desktop itself.
#include "annotate/Annotations.h"
#include "core/Overloaded.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "overlay/ScrollingView.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

/// A drag at least this long on both axes makes a region; anything smaller is a click.
constexpr double regionThreshold = 6;
/// A clicked window counts only when its part on the canvas is larger than this on both axes.
constexpr double windowThreshold = 4;
constexpr double numberRadius = 14;

/// The drag record a press starts from: idle, with the press point as start and current.
DragState dragFrom(Point p, DragKind kind)
{
    DragState drag;
    drag.kind = kind;
    drag.start = p;
    drag.current = p;
    return drag;
}

Rect norm(Point a, Point b)
{
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

/// The parts of a that b does not cover, as at most four rectangles.
std::vector<Rect> difference(const Rect& a, const Rect& b)
{
    if (a.isEmpty())
        return {};
    const Rect common = a.intersection(b);
    if (common.isEmpty())
        return {a};
    std::vector<Rect> parts;
    const auto add = [&](Rect r) {
        if (r.width > 0 && r.height > 0)
            parts.push_back(r);
    };
    add({a.minX(), a.minY(), a.width, common.minY() - a.minY()});
    add({a.minX(), common.maxY(), a.width, a.maxY() - common.maxY()});
    add({a.minX(), common.minY(), common.minX() - a.minX(), common.height});
    add({common.maxX(), common.minY(), a.maxX() - common.maxX(), common.height});
    return parts;
}

/// The longer stroke begins with every point of the shorter one, in the same colour and width.
bool extends(const StrokeShape& longer, const StrokeShape& shorter)
{
    return longer.color == shorter.color && longer.width == shorter.width &&
           longer.highlight == shorter.highlight && longer.points.size() >= shorter.points.size() &&
           std::equal(shorter.points.begin(), shorter.points.end(), longer.points.begin());
}

} // namespace

void OverlayController::mouseDown(Point p)
{
    mouseMoved(p);
    p = cursor; // where arrow keys took the pointer, if they did

    if (textEditor.isTyping()) {
        textEditor.commit();
        return;
    }

    if (toolbar && toolbar->frame.contains(p)) {
        const ToolbarButton* pressed = nullptr;
        for (const ToolbarButton& button : toolbar->buttons)
            if (button.rect.contains(p)) {
                pressed = &button;
                break;
            }
        if (pressed && !std::holds_alternative<ToolbarButtons::Move>(pressed->kind)) {
            // A copy: the command may lay the toolbar out again, which replaces its buttons.
            const ToolbarButtonKind kind = pressed->kind;
            handleToolbar(kind);
            return;
        }
        drag = dragFrom(p, DragKinds::MoveToolbar{});
        drag.baseRect = toolbar->frame;
        if (platform)
            platform->setArrowCursor();
        return;
    }
    if (scrolling)
        return; // the selection shows the live screen: nothing to draw on, move or resize

    if (selection) {
        if (const std::optional<Handle> handle = Sel::hitHandle(p, *selection)) {
            drag = dragFrom(p, DragKinds::Resize{*handle});
            drag.baseRect = *selection;
            return;
        }
        if (selection->contains(p)) {
            if (state.tool == ToolKind::text) {
                beginText(p);
            } else if (state.tool != ToolKind::pointer) {
                const DragPicture before = dragPicture();
                startShape(p);
                repaintDragStep(before); // pen and marker show from the press on
            } else {
                drag = dragFrom(p, DragKinds::MoveSelection{});
                drag.baseRect = *selection;
            }
            return;
        }
    } else if (state.tool == ToolKind::text) {
        // The text tool never picks a window: its click selects a whole display.
        drag = dragFrom(p, DragKinds::NewSelection{});
        return;
    }

    drag = dragFrom(p, DragKinds::NewSelection{});
    dragHover = hover;
}

void OverlayController::startShape(Point p)
{
    const ToolKind tool = state.tool;
    drag = dragFrom(p, DragKinds::Draw{tool});
    drag.points = {p};
    const Color color = state.currentColor();
    switch (tool) {
    case ToolKind::number:
        // The number is taken at the press, and never given back.
        numberCounter += 1;
        drag.numberIndex = numberCounter;
        drag.preview = NumberShape{p, numberCounter, color, numberRadius};
        break;
    case ToolKind::pen:
    case ToolKind::highlighter:
        drag.preview = StrokeShape{{p}, color, state.currentWidth(), tool == ToolKind::highlighter};
        break;
    case ToolKind::pointer:
    case ToolKind::rect:
    case ToolKind::ellipse:
    case ToolKind::arrow:
    case ToolKind::text:
    case ToolKind::mosaic:
        break; // no preview before the first drag
    }
}

std::optional<Shape> OverlayController::makeShape(ToolKind tool, Point a, Point b) const
{
    const Color color = state.currentColor();
    const double width = state.currentWidth();
    switch (tool) {
    case ToolKind::rect:
        return RectShape{norm(a, b), color, width};
    case ToolKind::ellipse:
        return EllipseShape{norm(a, b), color, width};
    case ToolKind::arrow:
        return ArrowShape{a, b, color, width};
    case ToolKind::mosaic:
        return MosaicShape{norm(a, b)};
    case ToolKind::pointer:
    case ToolKind::pen:
    case ToolKind::highlighter:
    case ToolKind::text:
    case ToolKind::number:
        return std::nullopt;
    }
    return std::nullopt; // only a value cast from outside the enumeration gets here
}

void OverlayController::mouseDragged(Point p)
{
    p = nudged(p);
    const DragPicture before = dragPicture();
    cursor = p;
    const bool moved =
        std::visit(Overloaded{
                       [](DragKinds::None) { return false; },
                       [&](DragKinds::Resize resize) {
                           drag.current = p;
                           selection = Sel::resize(drag.baseRect, resize.handle, p);
                           return true;
                       },
                       [&](DragKinds::Draw draw) {
                           drag.current = p;
                           switch (draw.tool) {
                           case ToolKind::pen:
                           case ToolKind::highlighter:
                               drag.points.push_back(p);
                               drag.preview =
                                   StrokeShape{drag.points, state.currentColor(), state.currentWidth(),
                                               draw.tool == ToolKind::highlighter};
                               break;
                           case ToolKind::number:
                               // The marker follows the pointer and lands where the button is released,
                               // keeping the number the press took: a drag places it, never loses it.
                               if (drag.preview)
                                   if (auto* marker = std::get_if<NumberShape>(&*drag.preview))
                                       marker->center = p;
                               break;
                           case ToolKind::pointer:
                           case ToolKind::rect:
                           case ToolKind::ellipse:
                           case ToolKind::arrow:
                           case ToolKind::text:
                           case ToolKind::mosaic:
                               drag.preview = makeShape(draw.tool, drag.start, p);
                               break;
                           }
                           return true;
                       },
                       [&](DragKinds::NewSelection) {
                           drag.current = p;
                           selection = norm(drag.start, p);
                           hover.reset();
                           return true;
                       },
                       [&](DragKinds::MoveSelection) {
                           drag.current = p;
                           selection = drag.baseRect.offsetBy(p.x - drag.start.x, p.y - drag.start.y);
                           return true;
                       },
                       [&](DragKinds::MoveToolbar) {
                           drag.current = p;
                           toolbarOrigin = Point{drag.baseRect.minX() + p.x - drag.start.x,
                                                 drag.baseRect.minY() + p.y - drag.start.y};
                           return true;
                       },
                   },
                   drag.kind);
    if (moved) {
        repaintDragStep(before);
    } else {
        // A press that started nothing (on a toolbar button, say) still carries the loupe along.
        for (CanvasView* view : views)
            view->pointerMoved(before.cursor, cursor);
    }
}

OverlayController::DragPicture OverlayController::dragPicture() const
{
    return {selection, toolbar ? std::optional<Rect>(toolbar->frame) : std::nullopt, drag.preview, hover,
            cursor};
}

void OverlayController::repaintDragStep(const DragPicture& before)
{
    layOutToolbar();
    std::vector<Rect> changed;
    const auto append = [&](const std::vector<Rect>& rects) {
        changed.insert(changed.end(), rects.begin(), rects.end());
    };
    if (before.selection != selection) {
        // Inside and outside differ only where one selection covers what the other does not.
        const Rect old = before.selection.value_or(Rect::null()).standardized();
        const Rect now = selection.value_or(Rect::null()).standardized();
        append(difference(old, now));
        append(difference(now, old));
        if (before.selection)
            append(CanvasView::selectionDecorations(*before.selection));
        if (selection)
            append(CanvasView::selectionDecorations(*selection));
    }
    const std::optional<Rect> toolbarFrame = toolbar ? std::optional<Rect>(toolbar->frame) : std::nullopt;
    if (before.toolbarFrame != toolbarFrame) {
        if (before.toolbarFrame)
            changed.push_back(before.toolbarFrame->insetBy(-2, -2));
        if (toolbarFrame)
            changed.push_back(toolbarFrame->insetBy(-2, -2));
    }
    if (before.preview != drag.preview) {
        const auto* oldStroke = before.preview ? std::get_if<StrokeShape>(&*before.preview) : nullptr;
        const auto* newStroke = drag.preview ? std::get_if<StrokeShape>(&*drag.preview) : nullptr;
        if (oldStroke && newStroke && extends(*newStroke, *oldStroke)) {
            // A longer stroke changes only its last few segments.
            StrokeShape tail = *newStroke;
            const size_t keep =
                std::min<size_t>(tail.points.size(), oldStroke->points.empty()
                                                         ? tail.points.size()
                                                         : 4 + tail.points.size() - oldStroke->points.size());
            tail.points.erase(tail.points.begin(), tail.points.end() - long(keep));
            changed.push_back(Render::bounds(tail));
        } else {
            if (before.preview)
                changed.push_back(Render::bounds(*before.preview));
            if (drag.preview)
                changed.push_back(Render::bounds(*drag.preview));
        }
    }
    if (before.hover != hover) {
        if (before.hover)
            append(CanvasView::hoverFootprint(*before.hover));
        if (hover)
            append(CanvasView::hoverFootprint(*hover));
    }
    for (CanvasView* view : views) {
        view->repaintCanvas(changed);
        view->pointerMoved(before.cursor, cursor);
    }
}

void OverlayController::mouseUp(Point p)
{
    p = nudged(p); // a click where arrow keys took the pointer ends there too
    // The selection may leave the canvas while it is moved or resized; the release pulls it back.
    const auto pullSelectionIntoCanvas = [this] {
        if (selection)
            selection = Sel::clamp(*selection, model->canvas);
        return true;
    };
    const bool released = std::visit(
        Overloaded{
            [](DragKinds::None) { return false; },
            [&](DragKinds::Draw) {
                if (drag.preview)
                    doc.add(*drag.preview);
                return true;
            },
            [&](DragKinds::NewSelection) {
                const Rect r = norm(drag.start, p);
                if (r.width >= regionThreshold && r.height >= regionThreshold) {
                    selection = Sel::clamp(r, model->canvas);
                } else {
                    if (dragHover) {
                        const Rect c = dragHover->rect.intersection(model->canvas);
                        if (!c.isNull() && c.width > windowThreshold && c.height > windowThreshold) {
                            selection = c;
                            pickWindowID = windowIDAt(p);
                            pickPoint = p;
                            refreshPickCompletion();
                            hint.reset();
                            toolbarOrigin.reset();
                            return true;
                        }
                    }
                    if (const Shot* display = model->shot(p))
                        selection = display->rect;
                    else
                        selection.reset();
                }
                pickWindowID.reset();
                pickPoint.reset();
                pickCompletion.reset();
                pickCompletionRect.reset();
                hint.reset();
                toolbarOrigin.reset();
                return true;
            },
            [&](DragKinds::MoveToolbar) {
                if (toolbar)
                    toolbarOrigin = toolbar->frame.origin();
                return true;
            },
            [&](DragKinds::Resize) { return pullSelectionIntoCanvas(); },
            [&](DragKinds::MoveSelection) { return pullSelectionIntoCanvas(); },
        },
        drag.kind);
    drag = DragState{};
    if (!released)
        return;
    dragHover.reset();
    refresh();
}

void OverlayController::rightClick(Point p)
{
    if (scrolling)
        return;
    if (!selection) {
        cancel();
        return;
    }
    selection.reset();
    pickWindowID.reset();
    pickCompletion.reset();
    pickCompletionRect.reset();
    hint.reset();
    mouseMoved(p);
    refresh();
}

void OverlayController::mouseMoved(Point p)
{
    p = nudged(p);
    const Point previousCursor = cursor;
    const std::optional<Highlight> previousHover = hover;
    cursor = p;
    const bool dragging = !std::holds_alternative<DragKinds::None>(drag.kind);
    if (selection || dragging)
        hover.reset();
    else
        lookUpHover(p);
    if (dragging)
        return; // the drag handlers repaint

    // The loupe's old and new places change, and the old and new highlights where they differ
    // (and the hint banner when the pointer crosses to another display).
    std::vector<Rect> changed;
    if (previousHover != hover) {
        if (previousHover)
            for (const Rect& r : CanvasView::hoverFootprint(*previousHover))
                changed.push_back(r);
        if (hover)
            for (const Rect& r : CanvasView::hoverFootprint(*hover))
                changed.push_back(r);
    }
    // The 长截图 button's tooltip comes and goes with the pointer.
    const std::optional<Rect> tooltipBefore = ScrollingView::tooltipButton(*this, previousCursor);
    const std::optional<Rect> tooltipNow = ScrollingView::tooltipButton(*this, p);
    if (tooltipBefore != tooltipNow)
        for (const std::optional<Rect>& button : {tooltipBefore, tooltipNow})
            if (button)
                changed.push_back(ScrollingView::tooltipArea(*button, toolbar->frame).insetBy(-2, -2));
    for (CanvasView* view : views) {
        view->repaintCanvas(changed);
        view->pointerMoved(previousCursor, p);
    }
}
