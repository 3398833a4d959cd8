// OverlayController: the state of one capture and the operations that change it. The roles
// are split by file: life cycle and refresh here, pointer, keys and picking in their own files.
// It never paints; the views read its fields when they paint.
#pragma once

#include "annotate/CanvasModel.h"
#include "annotate/Selection.h"
#include "annotate/Types.h"
#include "core/Color.h"
#include "core/Geometry.h"
#include "overlay/Outcome.h"
#include "overlay/OverlayArgs.h"
#include "overlay/TextEditing.h"
#include "overlay/TextRecognition.h"
#include "overlay/Toolbar.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class Accessibility;
class Desktop;
struct ScrollingMode;
class QObject;
class CanvasView;
class WindowServer;

/// A key press as the controller's tables know it: a key code and modifier bits of the
/// controller's own (KeyCode, ModifierFlag; letters and digits numbered by their place on a US
/// keyboard), whatever keyboard, layout and toolkit produced it.
struct KeyPress {
    int keyCode = 0;
    std::uint64_t modifierFlags = 0;
    /// The key's own character(s), without Control or Alt; may be empty.
    std::string charactersIgnoringModifiers;

    bool operator==(const KeyPress&) const = default;
};

namespace KeyCode {
inline constexpr int returnKey = 36;
inline constexpr int keypadEnter = 76;
inline constexpr int backspace = 51;
inline constexpr int forwardDelete = 117;
inline constexpr int escape = 53;
inline constexpr int leftArrow = 123;
inline constexpr int rightArrow = 124;
inline constexpr int downArrow = 125;
inline constexpr int upArrow = 126;
} // namespace KeyCode

namespace ModifierFlag {
/// The shortcut modifier (Ctrl-C, Ctrl-S, Ctrl-Z): Control.
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t shift = 0x20000;
/// Alt.
inline constexpr std::uint64_t option = 0x80000;
} // namespace ModifierFlag

/// What a capture asks of the desktop: windows, the event loop, the cursor and the three
/// ways of handing an image over. The real one drives Qt's windows over the controller's
/// Desktop; tests script it.
class OverlayPlatform {
public:
    virtual ~OverlayPlatform() = default;
    /// Hides every overlay window (they stay alive).
    virtual void hideWindows() = 0;
    /// Shows every overlay window again, on top, with the keyboard.
    virtual void showWindows() = 0;
    /// Stops the event loop once the current handler has returned.
    virtual void stopEventLoop() = 0;
    virtual void setArrowCursor() = 0;
    /// Puts exactly one PNG item on the clipboard, so that it outlives this process.
    virtual bool copyPNG(const QByteArray& png) = 0;
    /// Runs the modal save dialog offering suggestedName; true only when a file was written.
    virtual bool savePNG(const QByteArray& png, const std::string& suggestedName) = 0;
    /// Starts a pinned-image process; the description of the failure, if any.
    virtual std::optional<std::string> pin(const QByteArray& png, Point at, double scale) = 0;
    /// Puts text on the clipboard as plain text, so that it outlives this process; the
    /// description of the failure, if any.
    virtual std::optional<std::string> copyText(const std::string& text) = 0;
    /// Moves the desktop's pointer to a canvas point; false where the desktop lets no program
    /// move it (the controller then keeps the point as its own, see PointerNudge).
    virtual bool movePointer(Point canvas) = 0;
};

/// Arrow keys moved the pointer where the desktop could not: `from` is where the real pointer
/// still is, `to` where the controller takes it to be. A press at `from` happens at `to`.
struct PointerNudge {
    Point from;
    Point to;
    bool operator==(const PointerNudge&) const = default;
};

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
    /// Lays the toolbar out beside the selection (or drops it), repainting nothing.
    void layOutToolbar();
    /// Ends the capture with code; only the first ending counts.
    void quit(std::int32_t code);
    /// Covers the displays and runs the capture until it ends; returns the exit code.
    int run();

    /// The selection when it has an area; else the display under the pointer; else the canvas.
    Rect effectiveSelection() const;

    // ---- Pointer (OverlayPointer.cpp); points are canvas coordinates ----

    /// Left press: commits an open text, runs a toolbar button, or starts a drag.
    void mouseDown(Point p);
    /// Left drag: follows the drag the press started.
    void mouseDragged(Point p);
    /// Left release: commits the drag (selection, annotation or toolbar place).
    void mouseUp(Point p);
    /// Right press: clears the selection, or cancels the capture when there is none.
    void rightClick(Point p);
    /// Pointer moved without a button (also called by presses): records cursor and hover.
    void mouseMoved(Point p);

    // ---- Hover and pick completion (OverlayPicking.cpp) ----

    /// Fetches the picked window's own image into pickCompletion.
    void refreshPickCompletion();
    /// A modifier key changed; pressed is whether Option (Alt) is now held.
    void optionsChanged(bool pressed);

    // ---- Keys and toolbar (OverlayCommands.cpp) ----

    /// Runs the command of a key; false when it has none or a text is being typed.
    bool keyDown(const KeyPress& event);
    void handleToolbar(const ToolbarButtonKind& kind);
    /// Drops an open text; otherwise ends the capture with code 10.
    void cancel();
    /// Commits an open text; otherwise writes the image to args.out and ends (0, or 30).
    void finish();
    /// Save dialog: ends with 40 once a file was written, else the overlay comes back.
    void saveOut();
    /// Pinned window: ends with 40, or shows why it failed as the hint.
    void pinOut();
    /// The monitors changed under the capture, so the frozen pictures no longer match them: ends
    /// with 10 (nothing written). While the save dialog is up, once it has closed: a file it wrote
    /// still ends the capture with 40.
    void monitorsChanged();
    /// The effective selection with its annotations as PNG, computed afresh; nothing on failure.
    /// While a scrolling capture runs: the stitched image instead.
    std::optional<QByteArray> exportPNG();

    // ---- Keyboard precision (OverlayPrecision.cpp) ----

    /// Arrow keys: moves the pointer, or the selection, or its right or bottom edge, by device
    /// pixels; false for every other key, and while a mouse drag runs.
    bool arrowKey(const KeyPress& event);
    /// C: copies the colour under the pointer as "#RRGGBB" (or, asRgb, "rgb(r, g, b)") and says
    /// so in the hint; the capture goes on.
    void copyColor(bool asRgb);

    // ---- Scrolling capture, 长截图 (OverlayScrolling.cpp) ----

    /// Opens the selection to the desktop below and stitches what scrolls through it; where the
    /// desktop refuses, only the hint says why.
    void startScrolling();
    /// Closes the opening and shows the frozen selection as it was, annotations included.
    void stopScrolling();
    /// Reads the selection once and stitches what it shows (the frame timer calls it).
    void scrollingFrame();
    /// One wheel notch of automatic scrolling; stops it at the end of the content.
    void autoScrollStep();
    /// Present while a scrolling capture runs (shared only so that its type stays out of here).
    std::shared_ptr<ScrollingMode> scrolling;
    // ---- Text recognition (OverlayRecognition.cpp) ----

    /// W and 识别文字: reads the text of the effective selection as it is on screen, off the
    /// painting thread, into the panel beside it.
    void recognizeText();
    /// Escape: stops a reading, else closes the panel; false when there was neither.
    bool dismissRecognition();
    /// Closes the panel once the selection is no longer the one whose text it shows.
    void closeStaleRecognitionPanel();
    /// Makes the engine of each reading; absent: no text recognition here.
    std::function<std::unique_ptr<Ocr::TextReader>()> textReaders;
    /// Created by the first reading.
    std::shared_ptr<RecognitionState> recognition;

    OverlayArgs args;
    std::shared_ptr<CanvasModel> model;
    Doc doc;
    ToolState state;
    /// The inline text field; open exactly while a text is being typed.
    TextEditor textEditor;
    /// Absent when the controller runs without a desktop (tests, the self-check).
    OverlayPlatform* platform = nullptr;
    /// The live window list and window images; absent means no windows to pick.
    WindowServer* windowServer = nullptr;
    /// The accessibility service for control highlights; absent means no controls.
    Accessibility* accessibility = nullptr;
    /// What the desktop adds to Qt's windows (surfaces, stacking, clipboard); absent means
    /// plain Qt windows and no clipboard.
    Desktop* desktop = nullptr;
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
    /// Where arrow keys took the pointer that the desktop could not move; absent once it moves.
    std::optional<PointerNudge> pointerNudge;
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
    /// Owns the pending opening of the settings page, so that it never outlives the controller.
    std::shared_ptr<QObject> settingsOpener;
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

private:
    /// The save dialog runs its own loop; a monitor change meanwhile waits for it to close.
    enum class SaveDialog { closed, open, openWhileMonitorsChanged };
    SaveDialog saveDialog = SaveDialog::closed;

    // Pointer (OverlayPointer.cpp)
    void startShape(Point p);
    /// The shape a drag from a to b draws with a shape tool; nothing for the other tools.
    std::optional<Shape> makeShape(ToolKind tool, Point a, Point b) const;

    /// What a drag step may change on screen, taken before the step.
    struct DragPicture {
        std::optional<Rect> selection;
        std::optional<Rect> toolbarFrame;
        std::optional<Shape> preview;
        std::optional<Highlight> hover;
        Point cursor;
    };
    DragPicture dragPicture() const;
    /// Lays the toolbar out and repaints only what changed since `before`.
    void repaintDragStep(const DragPicture& before);

    // Hover and pick completion (OverlayPicking.cpp)
    /// Sets hover to what lies under p while nothing is selected or dragged.
    void lookUpHover(Point p);
    /// The topmost usable window containing p.
    std::optional<std::uint32_t> windowIDAt(Point p) const;

    // Keys and toolbar (OverlayCommands.cpp)
    void copyOut();
    /// "Mirrowen-截图-yyyyMMdd-HHmmss.png" in local time.
    std::string defaultFileName() const;

    // Keyboard precision (OverlayPrecision.cpp)
    /// The pointer moved by (dx, dy) device pixels of the display under it, kept on the canvas.
    void nudgePointer(int dx, int dy);
    /// Where the controller takes a pointer event at p to be: the nudged place while the real
    /// pointer has not moved since the arrow keys moved it; p itself otherwise (and the nudge
    /// is over).
    Point nudged(Point p);

    // Scrolling capture (OverlayScrolling.cpp)
    bool scrollingKeyDown(const KeyPress& event);
    void scrollingToolbar(const ToolbarButtonKind& kind);
    std::optional<QByteArray> exportScrolled();
    /// Repaints the preview strip, where the image grew.
    void repaintScrolling();
    // Text recognition (OverlayRecognition.cpp)
    void recognizeFor(RecognitionState::Purpose purpose);
    void recognitionEnded(std::uint64_t serial, Ocr::Outcome outcome);
    void showRecognitionPanel(const std::string& text);
    /// Copies text; with `close`, prints it and ends the capture with 40.
    void copyRecognizedText(const std::string& text, bool close);

    // Text (OverlayText.cpp)
    void beginText(Point p);
    void connectTextEditor();
    void textCommitted(const std::string& string);
    void textCancelled();
};
