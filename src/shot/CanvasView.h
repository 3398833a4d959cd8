// CanvasView: the content of one overlay window: paints its display from the controller's
// state and turns pointer and key events into controller calls in canvas points. Painting
// reads the controller and the model afresh and changes neither.
#pragma once

#include "core/Geometry.h"

#include <QWidget>

class OverlayController;
class QPainter;

class CanvasView : public QWidget {
public:
    /// A view showing the display whose top-left corner lies at canvasOrigin.
    CanvasView(OverlayController* controller, Point canvasOrigin, QWidget* parent = nullptr);

    /// Paints what the view at canvasOrigin shows, in view coordinates (bounds is the view's
    /// own rectangle, origin at its top-left corner) into any painter: on screen or an image.
    static void draw(QPainter& painter, const OverlayController& controller, Point canvasOrigin,
                     const Rect& bounds);

    /// Not owned; absent once the controller is gone.
    OverlayController* controller = nullptr;
    /// Canvas position of the view's top-left corner.
    Point canvasOrigin;

    /// What the pointer at local (view coordinates) puts on screen beyond the rest of the
    /// view: the loupe with its border and readout label.
    static Rect cursorFootprint(Point local, const Rect& bounds);
    /// Repaints what a pointer move from one canvas point to another changes in this view.
    void pointerMoved(Point from, Point to);

    /// The canvas point of a position in the view's own coordinates.
    Point canvasPoint(QPointF local) const
    {
        return {local.x() + canvasOrigin.x, local.y() + canvasOrigin.y};
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    /// Arrow over the toolbar, crosshair everywhere else.
    void syncCursor(Point canvasPoint);
};
