// DesktopOverlay: Qt windows over X11, one per display; the loop that runs a capture.
#include "platform/DesktopOverlay.h"

#include "platform/ClipboardHolder.h"
#include "platform/StackingWatch.h"
#include "platform/X11Surface.h"
#include "shot/Actions.h"
#include "shot/CanvasView.h"
#include "shot/Entry.h"
#include "shot/OverlayWindow.h"

#include <QApplication>

DesktopOverlay::DesktopOverlay(OverlayController& controller) : controller(controller)
{
    for (const Shot& shot : controller.model->shots) {
        auto window = std::make_unique<OverlayWindow>(&controller, shot.rect);
        CanvasView* view = window->view();
        if (auto surface =
                X11Surface::over(*window, [view](const QRegion& region) { view->update(region); })) {
            view->surface = surface.get();
            surfaces.push_back(std::move(surface));
        }
        controller.views.push_back(view);
        overlayWindows.push_back(std::move(window));
    }
}

DesktopOverlay::~DesktopOverlay()
{
    controller.views.clear();
    for (const auto& window : overlayWindows)
        window->view()->surface = nullptr;
    surfaces.clear();
    if (controller.platform == this)
        controller.platform = nullptr;
}

void DesktopOverlay::showWindows()
{
    // The window under the pointer is shown last, so that it ends up holding the keyboard.
    OverlayWindow* focus = nullptr;
    for (const auto& window : overlayWindows) {
        const CanvasView* view = window->view();
        const Rect area{view->canvasOrigin.x, view->canvasOrigin.y, double(view->width()),
                        double(view->height())};
        if (!focus && area.contains(controller.cursor))
            focus = window.get();
    }
    if (!focus && !overlayWindows.empty())
        focus = overlayWindows.front().get();
    for (const auto& window : overlayWindows)
        if (window.get() != focus)
            window->showOnTop();
    if (focus) {
        focus->showOnTop();
        focus->view()->setFocus(Qt::OtherFocusReason);
    }
    // Override-redirect windows are no window manager's to keep on top, and a window manager
    // that dies hands its windows back to the root above ours.
    std::vector<std::uint32_t> ids;
    for (const auto& window : overlayWindows)
        ids.push_back(std::uint32_t(window->winId()));
    stacking = std::make_unique<StackingWatch>(std::move(ids));
}

void DesktopOverlay::hideWindows()
{
    stacking.reset();
    for (const auto& window : overlayWindows)
        window->hide();
}

void DesktopOverlay::exec()
{
    if (!stopped)
        loop.exec();
}

void DesktopOverlay::stopEventLoop()
{
    stopped = true;
    loop.quit();
}

void DesktopOverlay::setArrowCursor()
{
    for (CanvasView* view : controller.views)
        view->setCursor(Qt::ArrowCursor);
}

bool DesktopOverlay::copyPNG(const QByteArray& png)
{
    if (const std::optional<std::string> error = ClipboardHolder::copyPNG(png)) {
        shotStderr("复制到剪贴板失败：" + *error);
        return false;
    }
    return true;
}

bool DesktopOverlay::savePNG(const QByteArray& png, const std::string& suggestedName)
{
    return Actions::savePNG(png, suggestedName);
}

std::optional<std::string> DesktopOverlay::pin(const QByteArray& png, Point at, double scale)
{
    if (const std::optional<Actions::PinError> error = Actions::pin(png, at, scale))
        return Actions::description(*error);
    return std::nullopt;
}
