// OverlayController: the state of one capture and the operations that change it. The roles
// are split by file: life cycle and refresh here, pointer, keys and picking in their own files.
// It never paints; the views read its fields when they paint.
#pragma once

#include "core/Color.h"
#include "core/Geometry.h"
#include "shot/Args.h"
#include "shot/CanvasModel.h"
#include "shot/Selection.h"
#include "shot/Toolbar.h"
#include "shot/Types.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class CanvasView;

/// What the current drag does.
namespace DragKinds {
/// Resizing the selection by one of its handles.
struct Resize {
    Handle handle;
    bool operator==(const Resize&) const = default;
};
/// Drawing an annotation with a tool.
struct Draw {
    ToolKind tool;
    bool operator==(const Draw&) const = default;
};
struct None {
    bool operator==(const None&) const = default;
};
/// Dragging out a new selection, or clicking (decided on release).
struct NewSelection {
    bool operator==(const NewSelection&) const = default;
};
struct MoveSelection {
    bool operator==(const MoveSelection&) const = default;
};
struct MoveToolbar {
    bool operator==(const MoveToolbar&) const = default;
};
} // namespace DragKinds

using DragKind = std::variant<DragKinds::Resize, DragKinds::Draw, DragKinds::None, DragKinds::NewSelection,
                              DragKinds::MoveSelection, DragKinds::MoveToolbar>;

/// The drag in progress. A press that starts a drag replaces the whole record.
struct DragState {
    DragKind kind = DragKinds::None{};
    Point start;
    /// Last drag point; the press point at the press.
    Point current;
    /// The selection (resize, move) or the toolbar frame (toolbar move) at the press.
    Rect baseRect;
    /// Press point and, for pen and highlighter strokes, every drag point.
    std::vector<Point> points;
    /// Number of the marker being placed with the number tool.
    std::int64_t numberIndex = 0;
    /// The annotation the release would commit.
    std::optional<Shape> preview;

    bool operator==(const DragState&) const = default;
};

class OverlayController {
public:
    OverlayController(OverlayArgs args, std::shared_ptr<CanvasModel> model);

    /// Lays the toolbar out beside the selection and asks every view to repaint.
    void refresh();

    /// The selection when it has an area; else the display under the pointer; else the canvas.
    Rect effectiveSelection() const;

    OverlayArgs args;
    std::shared_ptr<CanvasModel> model;
    Doc doc;
    ToolState state;
    /// One per shot, in the order of model->shots; empty when nothing is shown on screen.
    std::vector<CanvasView*> views;

    std::optional<Rect> selection;
    /// Derived from the selection by refresh() only.
    std::optional<ToolbarModel> toolbar;
    /// Window or control under the pointer.
    std::optional<Highlight> hover;
    /// hover as it was when a new-selection press began.
    std::optional<Highlight> dragHover;
    /// Last known pointer position, canvas coordinates.
    Point cursor;
    DragState drag;
    /// Option (Alt) is held: hover looks for controls.
    bool wantControl = false;
    /// Where the user dropped the toolbar, if anywhere.
    std::optional<Point> toolbarOrigin;
    std::optional<std::uint32_t> pickWindowID;
    std::optional<Point> pickPoint;
    /// The picked window's own image, and where it lies on the canvas.
    std::optional<QImage> pickCompletion;
    std::optional<Rect> pickCompletionRect;
    bool axSettingsOpened = false;
    /// One line of guidance or error text shown on the display under the pointer.
    std::optional<std::string> hint;
    /// The last number given to a marker; never decreases.
    std::int64_t numberCounter = 0;
    std::optional<Point> textOrigin;
    Color textColor = Color::white(1, 1);
    double textSize = 20;
    std::int32_t exitCode = 0;
    /// Set once, by the first ending.
    bool finished = false;
};
