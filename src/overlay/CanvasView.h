// CanvasView: the content of one overlay window: paints its display from the controller's
// state and turns pointer and key events into controller calls in canvas points. Painting
// reads the controller and the model afresh and changes neither.
#pragma once

#include "annotate/Types.h"
#include "core/Geometry.h"
#include "desktop/ViewSurface.h"

#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class OverlayController;
class QPainter;
class QRegion;
class QSinglePointEvent;

class CanvasView : public QWidget {
public:
    /// A view showing the display whose top-left corner lies at canvasOrigin.
    CanvasView(OverlayController* controller, Point canvasOrigin, QWidget* parent = nullptr);

    /// Paints what the view at canvasOrigin shows, in view coordinates (bounds is the view's
    /// own rectangle, origin at its top-left corner) into any painter: on screen or an image.
    /// With `dirty` (view coordinates) only that part is needed: the painter is clipped to it,
    /// and whatever lies wholly outside is skipped.
    static void draw(QPainter& painter, const OverlayController& controller, Point canvasOrigin,
                     const Rect& bounds, const QRegion* dirty = nullptr);

    /// Paints the parts of a view that a repaint asks for (view coordinates), as paintEvent does.
    static void paintRegion(QPainter& painter, const OverlayController& controller, Point canvasOrigin,
                            const Rect& bounds, const QRegion& region);

    /// Not owned; absent once the controller is gone.
    OverlayController* controller = nullptr;
    /// Canvas position of the view's top-left corner.
    Point canvasOrigin;
    /// Where the view paints when the platform shows its pixels itself; not owned. Child widgets
    /// (a text field) then become windows of their own above it.
    ViewSurface* surface = nullptr;

    /// What the pointer at local (view coordinates) puts on screen beyond the rest of the
    /// view: the loupe with its border and readout label.
    static Rect cursorFootprint(Point local, const Rect& bounds);
    /// Repaints what a pointer move from one canvas point to another changes in this view.
    void pointerMoved(Point from, Point to);

    /// Canvas rectangles holding what a highlight puts on screen: its tint and frame, and its
    /// title label wherever it may sit.
    static std::vector<Rect> hoverFootprint(const Highlight& hover);
    /// Canvas rectangles holding a selection's frame, handles and size tag (not its inside).
    static std::vector<Rect> selectionDecorations(const Rect& selection);
    /// Repaints the parts of canvas rectangles that lie in this view.
    void repaintCanvas(const std::vector<Rect>& canvasRects);

    /// From now on gathers what the view is asked to paint instead of painting it, so that
    /// several views can show their first frame at once; `requested` is called once, at the
    /// first request. Only over a surface.
    void holdPaints(std::function<void()> requested);
    bool holdsPaints() const { return holding; }
    bool paintRequested() const { return !heldRegion.isEmpty(); }
    /// Paints and shows what was gathered, and paints as asked from now on.
    void releasePaints();

    /// The canvas point of a position in the view's own coordinates.
    Point canvasPoint(QPointF local) const
    {
        return {local.x() + canvasOrigin.x, local.y() + canvasOrigin.y};
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;
    /// Nothing the view shows depends on focus: unlike QWidget's, these repaint nothing.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    /// Paints region (view coordinates) over the surface, and under any child widget in Qt's
    /// backing store.
    void presentRegion(const QRegion& region);

    bool holding = false;
    QRegion heldRegion;
    std::function<void()> paintRequestedOnce;

    /// Arrow over the toolbar, crosshair everywhere else.
    void syncCursor(Point canvasPoint);
    /// The canvas point of a pointer event: inside the view, the view's own position; beyond it
    /// (a drag carried onto another display, whose density may differ), the position on the
    /// screen under the pointer.
    Point eventPoint(const QSinglePointEvent* event) const;
};
