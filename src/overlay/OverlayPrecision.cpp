// OverlayController, keyboard precision role: arrow keys that move the pointer, the selection or
// its right and bottom edges by device pixels, and the colour under the pointer copied as text.
// Reaches the desktop only through the platform seam; never paints.
#include "annotate/Selection.h"
#include "overlay/Magnifier.h"
#include "overlay/OverlayController.h"

#include <algorithm>
#include <cmath>

namespace {

/// Shift moves ten device pixels at a time.
constexpr int shiftStep = 10;

/// value moved by n device pixels of a display that starts at origin with scale pixels per
/// point, landing on a device pixel's edge (a value between two edges goes to the nearer one).
double byDevicePixels(double value, double origin, double scale, int n)
{
    return origin + (std::round((value - origin) * scale) + n) / scale;
}

} // namespace

bool OverlayController::arrowKey(const KeyPress& event)
{
    int dx = 0, dy = 0;
    switch (event.keyCode) {
    case KeyCode::leftArrow:
        dx = -1;
        break;
    case KeyCode::rightArrow:
        dx = 1;
        break;
    case KeyCode::upArrow:
        dy = -1;
        break;
    case KeyCode::downArrow:
        dy = 1;
        break;
    default:
        return false;
    }
    // Ctrl with an arrow stays free; a drag in progress owns the selection and the pointer.
    if ((event.modifierFlags & ModifierFlag::command) || !std::holds_alternative<DragKinds::None>(drag.kind))
        return false;
    const int step = (event.modifierFlags & ModifierFlag::shift) ? shiftStep : 1;
    dx *= step;
    dy *= step;

    if (!selection || selection->isEmpty() || state.tool != ToolKind::pointer) {
        nudgePointer(dx, dy);
        return true;
    }
    const Rect s = selection->standardized();
    const Shot* display = model->shot({s.midX(), s.midY()});
    const double scale = display ? display->scale : 1;
    const Point origin = display ? display->rect.origin() : Point{0, 0};
    const Rect& canvas = model->canvas;
    if (event.modifierFlags & ModifierFlag::option) {
        // Alt: the right edge (left and right arrows) or the bottom edge (up and down), never
        // closer than one device pixel to the opposite edge and never past the canvas.
        const double right = std::clamp(byDevicePixels(s.maxX(), origin.x, scale, dx), s.minX() + 1 / scale,
                                        std::max(canvas.maxX(), s.minX() + 1 / scale));
        const double bottom = std::clamp(byDevicePixels(s.maxY(), origin.y, scale, dy), s.minY() + 1 / scale,
                                         std::max(canvas.maxY(), s.minY() + 1 / scale));
        selection = Rect{s.minX(), s.minY(), right - s.minX(), bottom - s.minY()};
    } else {
        const Rect moved{byDevicePixels(s.minX(), origin.x, scale, dx),
                         byDevicePixels(s.minY(), origin.y, scale, dy), s.width, s.height};
        selection = Sel::clamp(moved, canvas);
    }
    refresh();
    return true;
}

void OverlayController::nudgePointer(int dx, int dy)
{
    const Shot* display = model->shot(cursor);
    if (!display)
        return;
    const double scale = display->scale;
    const Rect& canvas = model->canvas;
    // The last device pixel of the canvas is the farthest the pointer goes (containment is
    // half-open).
    const Point to{std::clamp(byDevicePixels(cursor.x, display->rect.minX(), scale, dx), canvas.minX(),
                              std::max(canvas.minX(), canvas.maxX() - 1 / scale)),
                   std::clamp(byDevicePixels(cursor.y, display->rect.minY(), scale, dy), canvas.minY(),
                              std::max(canvas.minY(), canvas.maxY() - 1 / scale))};
    const Point from = pointerNudge ? pointerNudge->from : cursor;
    const bool moved = platform && platform->movePointer(to);
    mouseMoved(to);
    if (moved)
        pointerNudge.reset(); // the desktop's pointer is there itself
    else
        pointerNudge = PointerNudge{from, to};
}

void OverlayController::copyColor(bool asRgb)
{
    const Shot* display = model->shot(cursor);
    const std::optional<QColor> color = display ? Magnifier::colorUnder(cursor, *display) : std::nullopt;
    if (!color)
        return; // no frozen pixel under the pointer
    const std::string text = asRgb ? Magnifier::rgbText(*color) : Magnifier::hexText(*color);
    const std::optional<std::string> failure =
        platform ? platform->copyText(text) : std::optional<std::string>("没有可用的桌面");
    hint = failure ? "复制颜色没成功：" + *failure : "已复制颜色 " + text;
    refresh();
}

Point OverlayController::nudged(Point p)
{
    if (!pointerNudge)
        return p;
    // Positions of one pointer place come from one conversion; the margin only absorbs rounding.
    constexpr double same = 0.01;
    if (std::fabs(p.x - pointerNudge->from.x) < same && std::fabs(p.y - pointerNudge->from.y) < same)
        return pointerNudge->to;
    pointerNudge.reset();
    return p;
}
