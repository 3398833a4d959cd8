// ScrollingMode: the pure rules of a scrolling capture: placement of the strip and its preview,
// the buttons that work, the texts. No state, no desktop.
#include "overlay/ScrollingMode.h"

#include "core/Overloaded.h"

#include <algorithm>

namespace {

constexpr double stripWidth = 180;
constexpr double stripGap = 8;
constexpr double areaMargin = 6;
constexpr double stripPadding = 10;
/// Room for the size label above the preview.
constexpr double labelHeight = 30;
constexpr double minimumStripHeight = 140;

} // namespace

namespace Scrolling {

std::string refusedHint(const ScrollingRefused& refused)
{
    return "长截图在这里用不了：" + refused.why;
}

bool buttonWorks(const ToolbarButtonKind& kind)
{
    namespace B = ToolbarButtons;
    return std::visit(Overloaded{
                          [](const B::Tool&) { return false; },
                          [](const B::Color&) { return false; },
                          [](const B::Width&) { return false; },
                          [](const B::Undo&) { return false; },
                          [](const B::Redo&) { return false; },
                          [](const B::Pin&) { return false; },
                          [](const B::Recognize&) { return false; },
                          [](const B::LongCapture&) { return true; },
                          [](const B::Copy&) { return true; },
                          [](const B::Save&) { return true; },
                          [](const B::Cancel&) { return true; },
                          [](const B::Done&) { return true; },
                          [](const B::Move&) { return true; },
                      },
                      kind);
}

std::optional<Rect> stripRect(const Rect& selection, const Rect& area)
{
    const double height =
        std::min(std::max(selection.height, minimumStripHeight), area.height - 2 * areaMargin);
    double y = std::clamp(selection.minY(), area.minY() + areaMargin, area.maxY() - areaMargin - height);
    if (height <= labelHeight + 2 * stripPadding)
        return std::nullopt;
    if (selection.maxX() + stripGap + stripWidth <= area.maxX() - areaMargin)
        return Rect{selection.maxX() + stripGap, y, stripWidth, height};
    if (selection.minX() - stripGap - stripWidth >= area.minX() + areaMargin)
        return Rect{selection.minX() - stripGap - stripWidth, y, stripWidth, height};
    return std::nullopt;
}

Rect previewRect(const Rect& strip, int width, int height)
{
    const Rect room{strip.minX() + stripPadding, strip.minY() + labelHeight, strip.width - 2 * stripPadding,
                    strip.height - labelHeight - stripPadding};
    if (width <= 0 || height <= 0)
        return {room.minX(), room.minY(), 0, 0};
    const double scale = std::min(room.width / width, room.height / height);
    const double w = width * scale;
    return {room.midX() - w / 2, room.minY(), w, height * scale};
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " × " + std::to_string(height) + " 像素";
}

} // namespace Scrolling
