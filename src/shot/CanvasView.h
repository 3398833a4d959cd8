// CanvasView: the content of one overlay window: paints its display from the controller's
// state. Painting reads the controller and the model afresh and changes neither.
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

protected:
    void paintEvent(QPaintEvent* event) override;
};
