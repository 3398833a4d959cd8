// Types: undo and redo of the annotation document and the clamped readers of the tool state.
// No drawing and no input here.
#include "annotate/Types.h"

#include <algorithm>
#include <cstddef>
#include <utility>

std::string_view toolName(ToolKind tool)
{
    switch (tool) {
    case ToolKind::pointer:
        return "pointer";
    case ToolKind::rect:
        return "rect";
    case ToolKind::ellipse:
        return "ellipse";
    case ToolKind::arrow:
        return "arrow";
    case ToolKind::pen:
        return "pen";
    case ToolKind::highlighter:
        return "highlighter";
    case ToolKind::text:
        return "text";
    case ToolKind::number:
        return "number";
    case ToolKind::mosaic:
        return "mosaic";
    }
    return {}; // only a value cast from outside the enumeration gets here
}

namespace {

/// Moves the last element of `from` onto `to`. Pushes before popping, so that a failed
/// allocation leaves both lists as they were and no shape is lost.
bool moveLast(std::vector<Shape>& from, std::vector<Shape>& to)
{
    if (from.empty())
        return false;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return true;
}

template <typename Table> const auto& clampedEntry(const Table& table, int index)
{
    const int last = static_cast<int>(table.size()) - 1;
    return table[static_cast<std::size_t>(std::clamp(index, 0, last))];
}

} // namespace

void Doc::add(Shape shape)
{
    shapes.push_back(std::move(shape));
    redoStack.clear();
}

bool Doc::undo()
{
    return moveLast(shapes, redoStack);
}

bool Doc::redo()
{
    return moveLast(redoStack, shapes);
}

const std::array<Color, 8>& ToolState::palette()
{
    static const std::array<Color, 8> colors{
        Color::rgba(0.98, 0.2, 0.24),  // red
        Color::rgba(1.0, 0.57, 0.16),  // orange
        Color::rgba(0.99, 0.85, 0.2),  // yellow
        Color::rgba(0.2, 0.78, 0.35),  // green
        Color::rgba(0.16, 0.5, 0.98),  // blue
        Color::rgba(0.61, 0.33, 0.94), // purple
        Color::white(1, 1),            // white
        Color::white(0.1, 1),          // near-black
    };
    return colors;
}

const std::array<double, 3>& ToolState::widths()
{
    static const std::array<double, 3> table{2, 4, 8};
    return table;
}

Color ToolState::currentColor() const
{
    return clampedEntry(palette(), colorIndex);
}

double ToolState::currentWidth() const
{
    return clampedEntry(widths(), widthIndex);
}
