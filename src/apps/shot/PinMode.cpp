// PinMode: the pinned window placed inside the free area of its display, at its size in points;
// --at and the displays are canvas points.
#include "apps/shot/PinMode.h"

#include "apps/shot/PinWindow.h"
#include "core/DeviceLayout.h"
#include "desktop/ScreenCoordinates.h"
#include "overlay/Actions.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace Actions {

Point pinOrigin(Point canvas, Size size, const std::vector<DisplayArea>& displays)
{
    Rect visible = displays.empty() ? Rect{0, 0, 1920, 1080} : displays.front().available;
    if (std::isnan(canvas.x) || std::isnan(canvas.y)) {
        const Rect first = visible;
        canvas = {std::isnan(canvas.x) ? first.minX() : canvas.x,
                  std::isnan(canvas.y) ? first.minY() : canvas.y};
    }
    const Point centre{canvas.x + size.width / 2, canvas.y + size.height / 2};
    for (const DisplayArea& display : displays)
        if (display.frame.contains(centre))
            visible = display.available; // the last display under the centre wins
    const double x =
        std::min(std::max(canvas.x, visible.minX()), std::max(visible.minX(), visible.maxX() - size.width));
    // Top-left coordinates: a window taller than the area keeps its bottom edge on the area's.
    const double y = std::max(std::min(canvas.y, visible.maxY() - size.height),
                              std::min(visible.minY(), visible.maxY() - size.height));
    return {x, y};
}

Size pinWindowSize(int pixelWidth, int pixelHeight, double scale)
{
    const double longest = std::max(pixelWidth, pixelHeight);
    const double shortest = std::max(1, std::min(pixelWidth, pixelHeight));
    // The upper bound wins over the lower one: a picture a thousand times longer than wide
    // gets a window narrower than a point (shown one pixel wide) rather than a giant one.
    const double s = std::max(std::min(std::max(0.01, scale), shortest), longest / maxPinSide);
    return {pixelWidth / s, pixelHeight / s};
}

ClipboardPinPlace clipboardPinPlace(QSize pixels)
{
    const QPoint pointer = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1;
    const Size size = pinWindowSize(pixels.width(), pixels.height(), scale);
    const Point centre = ScreenCoordinates::canvasFromQt({double(pointer.x()), double(pointer.y())});
    return {{centre.x - size.width / 2, centre.y - size.height / 2}, scale};
}

int runPinMode(QByteArray png, QImage image, Point at, double scale, Desktop& desktop,
               const std::function<void()>& shown)
{
    const Size size = pinWindowSize(image.width(), image.height(), scale);
    // Each display's frame and free area on the canvas, the space --at is given in: a screen's
    // Qt area and its canvas area differ only by their origins.
    std::vector<DisplayArea> displays;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const std::vector<DeviceLayout::Display> devices = ScreenCoordinates::displays();
    const DeviceLayout layout(devices);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < std::size_t(screens.size()); ++i)
        order.push_back(i);
    // The primary display comes first, as the platform lists displays.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
        return screens[qsizetype(i)] == QGuiApplication::primaryScreen();
    });
    for (const std::size_t i : order) {
        const QRect frame = screens[qsizetype(i)]->geometry();
        const QRect available = screens[qsizetype(i)]->availableGeometry();
        const Point origin = i < layout.canvasRects().size() ? layout.canvasRects()[i].origin()
                                                             : Point{double(frame.x()), double(frame.y())};
        displays.push_back({{origin.x, origin.y, double(frame.width()), double(frame.height())},
                            {origin.x + (available.x() - frame.x()), origin.y + (available.y() - frame.y()),
                             double(available.width()), double(available.height())}});
    }
    const Point origin = pinOrigin(at, size, displays);

    PinWindow window(
        std::move(image), std::move(png), desktop,
        QSize(std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height)))));
    const Point onScreen = ScreenCoordinates::qtFromCanvas(origin);
    window.showAt(QPoint(int(std::lround(onScreen.x)), int(std::lround(onScreen.y))));
    if (shown)
        shown();
    QApplication::exec();
    return 0;
}

} // namespace Actions
