// X11Desktop: hands each request to the X11 role that does it.
#include "x11/X11Desktop.h"

#include "desktop/ClipboardImages.h"
#include "x11/ClipboardHolder.h"
#include "x11/FloatingWindow.h"
#include "x11/StackingWatch.h"
#include "x11/X11Scrolling.h"
#include "x11/X11Surface.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdint>
#include <xcb/xcb.h>

namespace {

class StackingWatchHolder final : public Desktop::Watch {
public:
    explicit StackingWatchHolder(std::vector<std::uint32_t> ids) : watch(std::move(ids)) {}

private:
    StackingWatch watch;
};

} // namespace

std::unique_ptr<ViewSurface> X11Desktop::surfaceOver(QWidget& window,
                                                     std::function<void(const QRegion&)> exposed)
{
    auto surface = X11Surface::over(window, std::move(exposed));
    // Whether or not a compositing manager runs now: one may start during the capture.
    X11Scrolling::keepComposited(window);
    return surface;
}

void X11Desktop::presentTogether(const std::function<void()>& paint)
{
    X11Surface::together(paint);
}

std::unique_ptr<Desktop::Watch> X11Desktop::keepAbove(const std::vector<QWidget*>& windows)
{
    // Override-redirect windows are no window manager's to keep on top, and a window manager
    // that dies hands its windows back to the root above ours.
    std::vector<std::uint32_t> ids;
    for (QWidget* window : windows)
        ids.push_back(std::uint32_t(window->winId()));
    return std::make_unique<StackingWatchHolder>(std::move(ids));
}

std::optional<std::string> X11Desktop::copyPNG(const QByteArray& png)
{
    return ClipboardHolder::copyPNG(png);
}

std::optional<std::string> X11Desktop::copyText(const std::string& text)
{
    return ClipboardHolder::copyText(text);
}

bool X11Desktop::warpPointer(QWidget& window, QPoint devicePixel)
{
    // Through our own connection: Qt's cursor positions are whole logical points, which at 150 %
    // skip every third device pixel.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    xcb_warp_pointer(connection, XCB_NONE, xcb_window_t(window.winId()), 0, 0, 0, 0,
                     std::int16_t(devicePixel.x()), std::int16_t(devicePixel.y()));
    xcb_flush(connection);
    return true;
}

std::optional<Desktop::ClipboardImage> X11Desktop::clipboardImage()
{
    return ClipboardImages::fromQt();
}

void X11Desktop::prepareFloating(QWidget& window, QMargins shadow)
{
    FloatingWindow::prepare(window, shadow);
}

void X11Desktop::floatingResized(QWidget& window, QMargins shadow)
{
    FloatingWindow::resized(window, shadow);
}

void X11Desktop::activateFloating(QWidget& window)
{
    FloatingWindow::activate(window);
}

bool X11Desktop::showsTranslucency()
{
    return FloatingWindow::compositing();
}

ScrollingOpening X11Desktop::openScrolling(const std::vector<QWidget*>& windows, const Rect& region)
{
    return X11Scrolling::open(windows, region);
}

std::optional<std::string> X11Desktop::finishCopy()
{
    return ClipboardHolder::finishHandOver();
}
