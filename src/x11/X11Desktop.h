// X11Desktop: the desktop as an X11 session offers it: overlay pixels through our own X
// windows, a watch on the stacking order, and a clipboard kept alive by a clipboard manager or
// a detached xclip. Holds no state of its own between calls.
#pragma once

#include "desktop/Desktop.h"

class X11Desktop final : public Desktop {
public:
    /// Override-redirect: no window manager moves it, and no focus-stealing rule refuses it.
    Qt::WindowFlags overlayFlags() const override { return Qt::X11BypassWindowManagerHint; }
    std::unique_ptr<ViewSurface> surfaceOver(QWidget& window,
                                             std::function<void(const QRegion&)> exposed) override;
    /// The X server is grabbed while the frames are sent: no other client (a compositor, a
    /// screen reader) sees the screen between the first band and the last.
    void presentTogether(const std::function<void()>& paint) override;
    std::unique_ptr<Watch> keepAbove(const std::vector<QWidget*>& windows) override;
    std::optional<std::string> copyPNG(const QByteArray& png) override;
    std::optional<std::string> copyText(const std::string& text) override;
    std::optional<std::string> finishCopy() override;
    void prepareFloating(QWidget& window, QMargins shadow) override;
    void activateFloating(QWidget& window) override;
    bool showsTranslucency() override;
};
