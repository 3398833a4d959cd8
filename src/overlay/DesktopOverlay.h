// DesktopOverlay: the real OverlayPlatform: the overlay windows on the desktop, the event
// loop of a capture, and the hand-over of images to the clipboard, a file or a pin. What differs
// from desktop to desktop it asks of the controller's Desktop.
#pragma once

#include "desktop/Desktop.h"
#include "overlay/OverlayController.h"

#include <QEventLoop>

#include <memory>
#include <vector>

class OverlayWindow;
class ViewSurface;

class DesktopOverlay : public OverlayPlatform {
public:
    /// Creates one hidden overlay window per shot of the controller's model, in shot order,
    /// and fills the controller's views.
    explicit DesktopOverlay(OverlayController& controller);
    ~DesktopOverlay() override;

    const std::vector<std::unique_ptr<OverlayWindow>>& windows() const { return overlayWindows; }

    /// Shows every window; the one under the pointer takes the keyboard.
    void showWindows() override;
    void hideWindows() override;
    /// Runs the capture's event loop until stopEventLoop().
    void exec();
    void stopEventLoop() override;
    void setArrowCursor() override;
    bool copyPNG(const QByteArray& png) override;
    bool copyText(const std::string& text) override;
    bool savePNG(const QByteArray& png, const std::string& suggestedName) override;
    std::optional<std::string> pin(const QByteArray& png, Point at, double scale) override;

private:
    /// Once every view has been asked for its first frame: shows all of them in one step.
    void firstFrameRequested();
    void releaseFirstFrames();

    OverlayController& controller;
    std::vector<std::unique_ptr<OverlayWindow>> overlayWindows;
    /// Each window's pixels, when the platform shows them itself; gone before the windows.
    std::vector<std::unique_ptr<ViewSurface>> surfaces;
    /// While the windows show: keeps them above whatever else comes up.
    std::unique_ptr<Desktop::Watch> stacking;
    QEventLoop loop;
    bool stopped = false;
};
