// Types: the annotation document with undo and redo, the tool state and the hover highlight.
// Plain data and list bookkeeping; never draws, never reads input.
#pragma once

#include "core/Color.h"
#include "core/Geometry.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// ---- Tools ----

enum class ToolKind { pointer, rect, ellipse, arrow, pen, highlighter, text, number, mosaic };

/// Every tool, in declaration order.
inline constexpr std::array<ToolKind, 9> allToolKinds{
    ToolKind::pointer,     ToolKind::rect, ToolKind::ellipse, ToolKind::arrow,  ToolKind::pen,
    ToolKind::highlighter, ToolKind::text, ToolKind::number,  ToolKind::mosaic,
};

/// The tool's own name ("pointer", "rect", ...), for diagnostics only: never stored or parsed.
std::string_view toolName(ToolKind tool);

// ---- Shapes ----

/// Outline of `rect`.
struct RectShape {
    Rect rect;
    Color color;
    double width = 0;

    bool operator==(const RectShape&) const = default;
};

/// Outline of the ellipse inscribed in `rect`.
struct EllipseShape {
    Rect rect;
    Color color;
    double width = 0;

    bool operator==(const EllipseShape&) const = default;
};

/// Arrow with its head at `to`.
struct ArrowShape {
    Point from;
    Point to;
    Color color;
    double width = 0;

    bool operator==(const ArrowShape&) const = default;
};

/// Freehand polyline in drawing order; `highlight` marks highlighter strokes.
struct StrokeShape {
    std::vector<Point> points;
    Color color;
    double width = 0;
    bool highlight = false;

    bool operator==(const StrokeShape&) const = default;
};

/// One line of UTF-8 text, the top-left corner of its line box at `origin`; `size` in points.
struct TextShape {
    Point origin;
    std::string string;
    Color color;
    double size = 0;

    bool operator==(const TextShape&) const = default;
};

/// Round marker showing `index`.
struct NumberShape {
    Point center;
    std::int64_t index = 0;
    Color color;
    double radius = 0;

    bool operator==(const NumberShape&) const = default;
};

/// Area shown through the pixelated image; it has no colour or width of its own.
struct MosaicShape {
    Rect rect;

    bool operator==(const MosaicShape&) const = default;
};

using Shape =
    std::variant<RectShape, EllipseShape, ArrowShape, StrokeShape, TextShape, NumberShape, MosaicShape>;

// ---- Document ----

/// The annotations of one capture. Shapes are only ever added, undone or redone whole.
class Doc {
public:
    /// Drawing order: the first is at the bottom.
    std::vector<Shape> shapes;
    /// Shapes taken off by undo, the most recently undone last.
    std::vector<Shape> redoStack;

    /// Appends the shape and forgets everything that could have been redone.
    void add(Shape shape);
    /// Moves the last shape to the redo stack; false (and no change) when there is none.
    bool undo();
    /// Moves the most recently undone shape back on top; false (and no change) when there is none.
    bool redo();
};

// ---- Tool state ----

/// The current tool, colour, width and text size of one capture.
class ToolState {
public:
    ToolKind tool = ToolKind::pointer;
    /// Index into palette(); may hold any value, readers clamp it.
    int colorIndex = 0;
    /// Index into widths(); may hold any value, readers clamp it.
    int widthIndex = 1;
    /// Font size in points for new text annotations.
    double textSize = 20;

    /// Red, orange, yellow, green, blue, purple, white, near-black.
    static const std::array<Color, 8>& palette();
    /// Line widths in points.
    static const std::array<double, 3>& widths();

    /// palette() at colorIndex clamped to the palette.
    Color currentColor() const;
    /// widths() at widthIndex clamped to the table.
    double currentWidth() const;
};

// ---- Hover highlight ----

enum class HighlightKind { window, control };

/// A window or control found under the pointer.
struct Highlight {
    /// Its frame, canvas coordinates.
    Rect rect;
    HighlightKind kind = HighlightKind::window;
    /// May be empty.
    std::string title;

    bool operator==(const Highlight&) const = default;
};
