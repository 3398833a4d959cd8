// OverlayWindow: one borderless top-level window exactly over one display, above panels and
// docks, holding that display's CanvasView. Shows and hides; decides nothing.
#pragma once

#include "core/Geometry.h"

#include <QWidget>

class CanvasView;
class QScreen;
class OverlayController;

class OverlayWindow : public QWidget {
public:
    /// A window over the display at rect (canvas points) whose view paints from controller: on
    /// the screen whose canvas area rect is, at that screen's Qt geometry. desktopFlags are what
    /// the desktop adds to keep it above every other window (Desktop::overlayFlags).
    /// fullScreen: the window goes full screen on that screen instead (Desktop::overlaysFullScreen).
    OverlayWindow(OverlayController* controller, const Rect& rect, Qt::WindowFlags desktopFlags = {},
                  bool fullScreen = false);

    CanvasView* view() const { return canvasView; }

    /// Shows the window on top and gives it the keyboard (a grab, so that window managers that
    /// refuse focus to unmanaged windows cannot keep the keys from us).
    void showOnTop();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// Asks for full screen again when the desktop gave the window another size than its display's.
    void insistOnFullScreen();

    CanvasView* canvasView = nullptr;
    /// The display's size in points, which a full-screen window must get.
    QSize displaySize;
    int fullScreenRetries = 0;
    /// The screen the window covers, when it goes full screen there.
    QScreen* fullScreenOn = nullptr;
    bool fullScreen = false;
};
