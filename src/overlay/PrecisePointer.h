// PrecisePointer: pointer positions at the precision the window system reports them. Qt gives a
// window its mouse events in fractional logical points (half a point per device pixel at 200 %,
// a third at 150 %) but rounds them to whole points on the way to its widgets, which would put a
// region's edge a device pixel away from where the user pressed. Never changes where an event
// goes or what it means; only its positions.
#pragma once

#include <QPointF>

#include <optional>

class QMouseEvent;
class QWidget;
class QWindow;

namespace PrecisePointer {

/// What a window itself received of a mouse event.
struct WindowEvent {
    const QWindow* window = nullptr;
    int type = 0;
    quint64 timestamp = 0;
    QPointF global;
};

/// The fractional positions (view, window, global) for a widget's mouse event, when `received`
/// is the same event as its window got it: same window, kind and time, and a global position
/// less than a point away in each direction (Qt's rounding). Nothing otherwise, and nothing
/// when the widget's positions are already exact.
struct Positions {
    QPointF local, scene, global;
};
std::optional<Positions> refined(const QMouseEvent& event, const QWindow* window,
                                 const WindowEvent& received);

/// From now on the presses, moves and releases that reach `view` carry the positions its window
/// received. Events that did not come through the window (synthesized by Qt, sent by tests) are
/// left as they are. Needs the application object; any number of views may share it.
void install(QWidget& view);

} // namespace PrecisePointer
