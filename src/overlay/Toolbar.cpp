// Toolbar: layout of the toolbar panel and its buttons. Never handles input.
#include "overlay/Toolbar.h"

#include <algorithm>
#include <utility>

// ---- Layout ----

namespace {

// Points, relative to the panel's top-left corner.
constexpr double row1Y = 10;
constexpr double row2Y = 46;
constexpr double buttonHeight = 28;
constexpr double buttonWidth = 28; // tools, undo, redo, commands
constexpr double buttonStep = 32;
constexpr double colorWidth = 18;
constexpr double colorStep = 22;
constexpr double widthButtonWidth = 24;
constexpr double widthStep = 28;
constexpr double firstButtonX = 26; // right of the grip strip
constexpr double gripWidth = 16;
constexpr double groupGap = 4;
constexpr double panelPadding = 10; // after the longer row
constexpr double panelHeight = 84;
constexpr double anchorGap = 8;    // between the selection and the panel
constexpr double canvasMargin = 6; // between the panel and the edge of its area

} // namespace

namespace Toolbar {

ToolbarModel layout(const Rect& anchor, const Rect& canvas, std::optional<Point> origin)
{
    namespace B = ToolbarButtons;
    std::vector<ToolbarButton> buttons;
    const auto append = [&buttons](ToolbarButtonKind kind, double x, double y, double width, double height) {
        buttons.push_back({std::move(kind), {x, y, width, height}});
    };

    double x = firstButtonX;
    for (ToolKind tool : toolOrder) {
        append(B::Tool{tool}, x, row1Y, buttonWidth, buttonHeight);
        x += buttonStep;
    }
    append(B::LongCapture{}, x, row1Y, buttonWidth, buttonHeight);
    x += buttonStep;
    append(B::Recognize{}, x, row1Y, buttonWidth, buttonHeight);
    x += buttonStep;
    x += groupGap;
    append(B::Undo{}, x, row1Y, buttonWidth, buttonHeight);
    x += buttonStep;
    append(B::Redo{}, x, row1Y, buttonWidth, buttonHeight);
    const double row1Right = x + buttonWidth;

    x = firstButtonX;
    const int colorCount = static_cast<int>(ToolState::palette().size());
    for (int k = 0; k < colorCount; ++k) {
        append(B::Color{k}, x, row2Y, colorWidth, buttonHeight);
        x += colorStep;
    }
    x += groupGap;
    const int widthCount = static_cast<int>(ToolState::widths().size());
    for (int k = 0; k < widthCount; ++k) {
        append(B::Width{k}, x, row2Y, widthButtonWidth, buttonHeight);
        x += widthStep;
    }
    x += groupGap;
    const ToolbarButtonKind commands[] = {B::Copy{}, B::Save{}, B::Pin{}, B::Cancel{}, B::Done{}};
    double row2Right = x;
    for (const ToolbarButtonKind& command : commands) {
        append(command, x, row2Y, buttonWidth, buttonHeight);
        row2Right = x + buttonWidth;
        x += buttonStep;
    }

    const double wd = std::max(row1Right, row2Right) + panelPadding;

    double px = 0;
    double py = 0;
    if (origin) {
        px = origin->x;
        py = origin->y;
    } else {
        px = anchor.maxX() - wd;
        py = anchor.maxY() + anchorGap;
        if (py + panelHeight > canvas.maxY() - canvasMargin) {
            py = anchor.maxY() - panelHeight - anchorGap;
            if (py < anchor.minY() + canvasMargin)
                py = anchor.minY() - panelHeight - anchorGap;
        }
    }
    // The minimum sides last: in an area too small for the panel it keeps its left and top
    // margins and overflows at the right or bottom.
    if (px + wd > canvas.maxX() - canvasMargin)
        px = canvas.maxX() - wd - canvasMargin;
    if (px < canvas.minX() + canvasMargin)
        px = canvas.minX() + canvasMargin;
    if (py + panelHeight > canvas.maxY() - canvasMargin)
        py = canvas.maxY() - panelHeight - canvasMargin;
    if (py < canvas.minY() + canvasMargin)
        py = canvas.minY() + canvasMargin;

    append(B::Move{}, 0, 0, gripWidth, panelHeight);

    for (ToolbarButton& button : buttons)
        button.rect = button.rect.offsetBy(px, py);
    return {{px, py, wd, panelHeight}, std::move(buttons)};
}

} // namespace Toolbar
