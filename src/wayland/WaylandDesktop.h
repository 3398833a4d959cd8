// WaylandDesktop: the desktop as a Wayland session offers it. Clients cannot place or stack
// their windows there: each overlay window goes full screen on its output and Qt paints it; the
// clipboard copy is left to a detached wl-copy, which serves it after we exit.
#pragma once

#include "desktop/Desktop.h"

class WaylandDesktop final : public Desktop {
public:
    Qt::WindowFlags overlayFlags() const override { return {}; }
    bool overlaysFullScreen() const override { return true; }
    /// Qt's own buffers are the surface: nothing of ours.
    std::unique_ptr<ViewSurface> surfaceOver(QWidget& window,
                                             std::function<void(const QRegion&)> exposed) override;
    /// A full-screen window stays above the others as long as it is shown; what is watched is
    /// only that each window answers the compositor's first configures (see the .cpp).
    std::unique_ptr<Watch> keepAbove(const std::vector<QWidget*>& windows) override;
    std::optional<std::string> copyPNG(const QByteArray& png) override;
    std::optional<std::string> copyText(const std::string& text) override;
    std::optional<ClipboardImage> clipboardImage() override;
    std::optional<std::string> finishCopy() override;
    /// Wayland gives clients no way to keep a window above others or on every workspace: a pin is
    /// an ordinary window, which the compositor places, except where KWin lets a script of ours
    /// keep it (see KWinPins).
    void prepareFloating(QWidget& window, QMargins shadow) override;
    void activateFloating(QWidget& window) override;
    /// A client cannot place its window: the compositor moves it (an interactive move).
    bool moveFloatingWithPointer(QWidget& window) override;
    /// Every Wayland compositor composites.
    bool showsTranslucency() override { return true; }
    /// Under sway (see SwayScrolling); elsewhere refused.
    ScrollingOpening openScrolling(const std::vector<QWidget*>& windows, const Rect& region) override;
    /// The session is sway's, which lets the overlay open over a scrolling window.
    void setSway(bool on) { sway = on; }

private:
    bool sway = false;
};
