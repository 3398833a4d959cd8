// OverlayWindow: frameless and always on top; outside the window manager's rules where the
// desktop can put it there.
#include "overlay/OverlayWindow.h"

#include "desktop/ScreenCoordinates.h"
#include "overlay/CanvasView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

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

/// Where the display at a canvas rectangle lies in Qt's coordinates: the geometry of the screen
/// whose canvas area it is (at the area's size where a screen spans device pixels on Wayland),
/// else the rectangle carried by the screen under its origin.
QRect qtGeometry(const Rect& rect)
{
    const std::vector<Rect> areas = ScreenCoordinates::layout().canvasRects();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (std::size_t i = 0; i < areas.size() && i < std::size_t(screens.size()); ++i) {
        const Rect& area = areas[i];
        if (std::abs(area.x - rect.x) < 0.5 && std::abs(area.y - rect.y) < 0.5 &&
            std::abs(area.width - rect.width) < 1 && std::abs(area.height - rect.height) < 1) {
            QRect geometry = screens[qsizetype(i)]->geometry();
            // A physical Wayland layout's screen spans its device pixels, its windows the canvas
            // area's points.
            if (QGuiApplication::platformName() != QLatin1String("xcb"))
                geometry.setSize(QSize(int(std::lround(rect.width)), int(std::lround(rect.height))));
            return geometry;
        }
    }
    const Point origin = ScreenCoordinates::qtFromCanvas(rect.origin());
    return QRect(int(origin.x), int(origin.y), int(rect.width), int(rect.height));
}

} // namespace

namespace {

/// The screen whose Qt geometry is exactly area; else the one holding its middle.
QScreen* screenAt(const QRect& area)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry() == area)
            return screen;
    return QGuiApplication::screenAt(area.center());
}

Qt::WindowFlags overlayWindowFlags(Qt::WindowFlags desktopFlags, bool fullScreen)
{
    // A full-screen window is an ordinary toplevel that the desktop places and stacks.
    if (fullScreen)
        return Qt::Window | Qt::FramelessWindowHint | desktopFlags;
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
           desktopFlags;
}

} // namespace

OverlayWindow::OverlayWindow(OverlayController* controller, const Rect& rect, Qt::WindowFlags desktopFlags,
                             bool fullScreen)
    : QWidget(nullptr, overlayWindowFlags(desktopFlags, fullScreen)), fullScreen(fullScreen)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    // Pointer positions inside the window are points of its screen: the view adds the display's
    // canvas origin to them.
    const QRect geometry = qtGeometry(rect);
    setGeometry(geometry);
    if (fullScreen)
        fullScreenOn = screenAt(geometry);
    canvasView = new CanvasView(controller, rect.origin(), this);
    canvasView->setGeometry(0, 0, geometry.width(), geometry.height());
    displaySize = geometry.size();
}

namespace {

/// How often, and how long after a wrong size, a full-screen window asks again.
constexpr int fullScreenRetryLimit = 3;
constexpr int fullScreenRetryDelayMs = 100;

} // namespace

void OverlayWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // mutter in its physical layout sizes a new full-screen window by the scale of the monitor it
    // first meant to put it on (where the pointer is), not by the one it was asked for: a window
    // for a 1x monitor beside a 2x one comes out half its size. Asked again once the window is on
    // its monitor, it gets the right size.
    if (fullScreen && isFullScreen() && size() != displaySize && fullScreenRetries < fullScreenRetryLimit) {
        ++fullScreenRetries;
        QTimer::singleShot(fullScreenRetryDelayMs, this, [this] { insistOnFullScreen(); });
    }
}

void OverlayWindow::insistOnFullScreen()
{
    if (!isVisible() || size() == displaySize)
        return;
    setWindowState(Qt::WindowNoState);
    showFullScreen();
}

void OverlayWindow::showOnTop()
{
    if (fullScreen) {
        // The desktop puts the window on its screen and gives it the keyboard as it gets focus.
        if (fullScreenOn) {
            create();
            windowHandle()->setScreen(fullScreenOn);
        }
        showFullScreen();
        activateWindow();
        return;
    }
    show();
    raise();
    activateWindow();
    grabKeyboardSoon(this, grabAttempts);
}
