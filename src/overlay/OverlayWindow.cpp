// OverlayWindow: frameless and always on top; outside the window manager's rules where the
// desktop can put it there.
#include "overlay/OverlayWindow.h"

#include "overlay/CanvasView.h"

#include <QTimer>
#include <QWindow>

namespace {

/// Another client (an open menu, a running screenshot key binding) may hold the keyboard for a
/// moment; the grab is retried for this long before the overlay settles for plain focus.
constexpr int grabAttempts = 40;
constexpr int grabRetryMs = 25;

void grabKeyboardSoon(QWidget* window, int attemptsLeft)
{
    if (!window->isVisible())
        return;
    QWindow* handle = window->windowHandle();
    if (handle && handle->setKeyboardGrabEnabled(true))
        return;
    if (attemptsLeft > 0)
        QTimer::singleShot(grabRetryMs, window,
                           [window, attemptsLeft] { grabKeyboardSoon(window, attemptsLeft - 1); });
}

} // namespace

OverlayWindow::OverlayWindow(OverlayController* controller, const Rect& rect, Qt::WindowFlags desktopFlags)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::NoDropShadowWindowHint | desktopFlags)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setGeometry(QRect(int(rect.x), int(rect.y), int(rect.width), int(rect.height)));
    canvasView = new CanvasView(controller, rect.origin(), this);
    canvasView->setGeometry(0, 0, int(rect.width), int(rect.height));
}

void OverlayWindow::showOnTop()
{
    show();
    raise();
    activateWindow();
    grabKeyboardSoon(this, grabAttempts);
}
