// PinMode: the pinned window placed inside the free area of its display, at its size in points.
#include "apps/shot/PinMode.h"

#include "apps/shot/PinWindow.h"
#include "overlay/Actions.h"

#include <QApplication>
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

int runPinMode(QByteArray png, QImage image, Point at, double scale, Desktop& desktop)
{
    const Size size = pinWindowSize(image.width(), image.height(), scale);
    std::vector<DisplayArea> displays;
    QList<QScreen*> screens = QGuiApplication::screens();
    // The primary display comes first, as the platform lists displays.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (const QScreen* screen : screens) {
        const QRect frame = screen->geometry();
        const QRect available = screen->availableGeometry();
        displays.push_back(
            {{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
             {double(available.x()), double(available.y()), double(available.width()),
              double(available.height())}});
    }
    const Point origin = pinOrigin(at, size, displays);

    PinWindow window(
        std::move(image), std::move(png), desktop,
        QSize(std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height)))));
    window.showAt(QPoint(int(std::lround(origin.x)), int(std::lround(origin.y))));
    QApplication::exec();
    return 0;
}

} // namespace Actions
