// X11Desktop: hands each request to the X11 role that does it.
#include "x11/X11Desktop.h"

#include "x11/ClipboardHolder.h"
#include "x11/FloatingWindow.h"
#include "x11/StackingWatch.h"
#include "x11/X11Surface.h"

#include <QWidget>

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
    return X11Surface::over(window, std::move(exposed));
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

void X11Desktop::prepareFloating(QWidget& window, QMargins shadow)
{
    FloatingWindow::prepare(window, shadow);
}

void X11Desktop::activateFloating(QWidget& window)
{
    FloatingWindow::activate(window);
}

bool X11Desktop::showsTranslucency()
{
    return FloatingWindow::compositing();
}

std::optional<std::string> X11Desktop::finishCopy()
{
    return ClipboardHolder::finishHandOver();
}
