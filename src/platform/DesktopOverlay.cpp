// DesktopOverlay: Qt windows over X11, one per display; the loop that runs a capture.
#include "platform/DesktopOverlay.h"

#include "shot/CanvasView.h"
#include "shot/OverlayWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QSaveFile>

DesktopOverlay::DesktopOverlay(OverlayController& controller) : controller(controller)
{
    for (const Shot& shot : controller.model->shots) {
        auto window = std::make_unique<OverlayWindow>(&controller, shot.rect);
        controller.views.push_back(window->view());
        overlayWindows.push_back(std::move(window));
    }
}

DesktopOverlay::~DesktopOverlay()
{
    controller.views.clear();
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
}

void DesktopOverlay::hideWindows()
{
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
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    return true;
}

bool DesktopOverlay::savePNG(const QByteArray& png, const std::string& suggestedName)
{
    const QString path = QFileDialog::getSaveFileName(
        nullptr, QString(), QString::fromStdString(suggestedName), QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        return false;
    return true;
}

std::optional<std::string> DesktopOverlay::pin(const QByteArray&, Point, double)
{
    return std::string("钉图尚未实现");
}
