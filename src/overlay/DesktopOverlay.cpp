// DesktopOverlay: Qt windows, one per display, shown the way the desktop shows them; the loop
// that runs a capture.
#include "overlay/DesktopOverlay.h"

#include "desktop/Desktop.h"
#include "overlay/Actions.h"
#include "overlay/CanvasView.h"
#include "overlay/Outcome.h"
#include "overlay/OverlayWindow.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>

DesktopOverlay::DesktopOverlay(OverlayController& controller) : controller(controller)
{
    for (const Shot& shot : controller.model->shots) {
        auto window = std::make_unique<OverlayWindow>(
            &controller, shot.rect,
            controller.desktop ? controller.desktop->overlayFlags() : Qt::WindowFlags(),
            controller.desktop && controller.desktop->overlaysFullScreen());
        CanvasView* view = window->view();
        if (auto surface = controller.desktop
                               ? controller.desktop->surfaceOver(
                                     *window, [view](const QRegion& region) { view->update(region); })
                               : nullptr) {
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

namespace {

/// How long the first frames wait for a window the server has not yet exposed.
constexpr int firstFrameWaitMs = 300;

} // namespace

void DesktopOverlay::showWindows()
{
    // The first frames, text and controls included, are gathered until every window has been
    // exposed, then painted and shown together.
    const bool together =
        controller.desktop && !overlayWindows.empty() && surfaces.size() == overlayWindows.size();
    if (together) {
        for (CanvasView* view : controller.views)
            view->holdPaints([this] { firstFrameRequested(); });
        QTimer::singleShot(firstFrameWaitMs, &loop, [this] { releaseFirstFrames(); });
    }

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
    if (controller.desktop) {
        std::vector<QWidget*> windows;
        for (const auto& window : overlayWindows)
            windows.push_back(window.get());
        stacking = controller.desktop->keepAbove(windows);
    }
}

void DesktopOverlay::firstFrameRequested()
{
    const bool all = std::all_of(controller.views.begin(), controller.views.end(),
                                 [](const CanvasView* view) { return view->paintRequested(); });
    if (all)
        releaseFirstFrames();
}

void DesktopOverlay::releaseFirstFrames()
{
    const bool holding = std::any_of(controller.views.begin(), controller.views.end(),
                                     [](const CanvasView* view) { return view->holdsPaints(); });
    if (!holding)
        return;
    const auto release = [this] {
        for (CanvasView* view : controller.views)
            view->releasePaints();
    };
    if (controller.desktop)
        controller.desktop->presentTogether(release);
    else
        release();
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
    const std::optional<std::string> error =
        controller.desktop ? controller.desktop->copyPNG(png) : std::optional<std::string>("没有可用的桌面");
    if (error) {
        shotStderr("复制到剪贴板失败：" + *error);
        return false;
    }
    return true;
}

bool DesktopOverlay::savePNG(const QByteArray& png, const std::string& suggestedName)
{
    return Actions::savePNG(png, suggestedName);
}

std::optional<std::string> DesktopOverlay::copyText(const std::string& text)
{
    return controller.desktop ? controller.desktop->copyText(text)
                              : std::optional<std::string>("没有可用的桌面");
}

bool DesktopOverlay::movePointer(Point canvas)
{
    if (!controller.desktop)
        return false;
    for (CanvasView* view : controller.views) {
        const Rect area{view->canvasOrigin.x, view->canvasOrigin.y, double(view->width()),
                        double(view->height())};
        if (!area.contains(canvas))
            continue;
        const double ratio = view->window()->devicePixelRatio();
        const QPoint device(int(std::lround((canvas.x - area.x) * ratio)),
                            int(std::lround((canvas.y - area.y) * ratio)));
        return controller.desktop->warpPointer(*view->window(), device);
    }
    return false;
}

std::optional<std::string> DesktopOverlay::pin(const QByteArray& png, Point at, double scale)
{
    if (const std::optional<Actions::PinError> error = Actions::pin(png, at, scale))
        return Actions::description(*error);
    return std::nullopt;
}
