// Toolbar: the floating two-row toolbar beside the selection: its layout and its looks. Never
// handles input or decides what a button does; the controller hit-tests the model and runs the commands.
#pragma once

#include "annotate/Types.h"
#include "core/Color.h"
#include "core/Geometry.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

class QPainter;

// ---- Layout: where the panel and each of its buttons go. Pure; no painting. ----

/// The alternatives of ToolbarButtonKind; equality compares the alternative and its payload.
namespace ToolbarButtons {

struct Tool {
    ToolKind tool;
    bool operator==(const Tool&) const = default;
};
/// Index into ToolState::palette().
struct Color {
    int index;
    bool operator==(const Color&) const = default;
};
/// Index into ToolState::widths().
struct Width {
    int index;
    bool operator==(const Width&) const = default;
};
/// 长截图: the scrolling capture of the selection (after the tools).
struct LongCapture {
    bool operator==(const LongCapture&) const = default;
};
struct Undo {
    bool operator==(const Undo&) const = default;
};
struct Redo {
    bool operator==(const Redo&) const = default;
};
struct Copy {
    bool operator==(const Copy&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
struct Pin {
    bool operator==(const Pin&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
/// 识别文字: the text of the selection.
struct Recognize {
    bool operator==(const Recognize&) const = default;
};
/// The grip strip at the left edge, by which the toolbar is dragged.
struct Move {
    bool operator==(const Move&) const = default;
};

} // namespace ToolbarButtons

using ToolbarButtonKind =
    std::variant<ToolbarButtons::Tool, ToolbarButtons::Color, ToolbarButtons::Width,
                 ToolbarButtons::LongCapture, ToolbarButtons::Recognize, ToolbarButtons::Undo,
                 ToolbarButtons::Redo, ToolbarButtons::Copy, ToolbarButtons::Save, ToolbarButtons::Pin,
                 ToolbarButtons::Cancel, ToolbarButtons::Done, ToolbarButtons::Move>;

struct ToolbarButton {
    ToolbarButtonKind kind;
    /// Canvas coordinates.
    Rect rect;

    bool operator==(const ToolbarButton&) const = default;
};

struct ToolbarModel {
    /// The panel, canvas coordinates.
    Rect frame;
    /// Tools, the scrolling capture, 识别文字, undo, redo, colours, widths, copy, save, pin, cancel,
    /// done, and the grip last.
    std::vector<ToolbarButton> buttons;

    bool operator==(const ToolbarModel&) const = default;
};

namespace Toolbar {

/// The tool buttons of the first row, left to right: every tool in declaration order.
inline constexpr std::array<ToolKind, 9> toolOrder = allToolKinds;

/// The toolbar for the selection `anchor`, kept 6 points inside `canvas` (the area it must
/// stay in). Below the selection and right-aligned with it, else inside along its bottom
/// edge, else above it; at `origin` (its top-left corner) once the user has dragged it.
ToolbarModel layout(const Rect& anchor, const Rect& canvas, std::optional<Point> origin);

} // namespace Toolbar

// ---- End of layout ----

// ---- Drawing: how the panel's buttons look (ToolbarDrawing.cpp). Paints only, in canvas
// coordinates; the view paints the panel itself with bg and bgStroke. ----

namespace Toolbar {

/// Panel fill.
inline constexpr Color bg = Color::white(0.13, 0.95);
/// Panel outline, 1 point.
inline constexpr Color bgStroke = Color::white(1.0, 0.14);
/// Glyphs of enabled buttons.
inline constexpr Color ink = Color::white(0.92, 1.0);
/// Glyphs of disabled buttons; the light squares of the mosaic icon.
inline constexpr Color inkDim = Color::white(0.92, 0.3);
/// Background of the selected tool, colour and width.
inline constexpr Color on = Color::rgba(0.16, 0.5, 0.98, 1.0);

/// The current tool, colour or width (compared unclamped); no other button is ever selected.
bool isSelected(const ToolbarButtonKind& kind, const ToolState& state);
/// Undo with no shapes, redo with an empty redo stack; no other button is ever disabled.
bool isDisabled(const ToolbarButtonKind& kind, const Doc& doc);

/// One button: the `on` background when selected, then its glyph around the centre of its rect
/// in ink, or inkDim when disabled. Leaves the painter's state as it found it.
void drawButton(const ToolbarButton& button, QPainter& painter, const ToolState& state, const Doc& doc);
/// The icon of a tool centred on c, stroked with the painter's pen and filled with its brush
/// (the colours, cap and join the caller set; line widths are the icon's own).
void drawToolIcon(ToolKind tool, Point c, QPainter& painter);
/// The undo glyph centred on c, an arc with its head at the lower right; mirrored left-right
/// for redo. Uses the painter's pen and brush colours.
void drawArcArrow(Point c, bool mirrored, QPainter& painter);

} // namespace Toolbar

// ---- End of drawing ----
