// ScreenCoordinates: Qt's screens turned into a device layout, and positions carried through
// the screen they lie on. Pure arithmetic over Qt's screen list; no X requests.
#include "desktop/ScreenCoordinates.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool scaledScreensKnown()
{
    return ScreenCoordinates::screensInDevicePixels();
}

Rect logicalArea(const QScreen* screen)
{
    const QRect area = screen->geometry();
    return {double(area.x()), double(area.y()), double(area.width()), double(area.height())};
}

/// The screen whose area holds p, else the nearest one.
std::optional<std::size_t> screenAt(const std::vector<Rect>& areas, Point p)
{
    std::optional<std::size_t> best;
    double bestDistance = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (areas[i].contains(p))
            return i;
        const double dx = std::max({0.0, areas[i].minX() - p.x, p.x - areas[i].maxX()});
        const double dy = std::max({0.0, areas[i].minY() - p.y, p.y - areas[i].maxY()});
        if (!best || std::hypot(dx, dy) < bestDistance) {
            best = i;
            bestDistance = std::hypot(dx, dy);
        }
    }
    return best;
}

} // namespace

namespace ScreenCoordinates {

bool screensInDevicePixels()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    if (onX11())
        return true;
    return QGuiApplication::platformName() == QLatin1String("wayland") &&
           qgetenv(physicalLayoutVariable) == "physical";
}

std::vector<DeviceLayout::Display> displays()
{
    std::vector<DeviceLayout::Display> result;
    if (!scaledScreensKnown())
        return result;
    const bool x11 = onX11();
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QScreen* primary = x11 ? QGuiApplication::primaryScreen() : screens.value(0);
    for (const QScreen* screen : screens) {
        const QRect area = screen->geometry();
        const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1;
        const double pixelsPerUnit = x11 ? ratio : 1;
        result.push_back(
            {{double(area.x()), double(area.y()), double(std::lround(area.width() * pixelsPerUnit)),
              double(std::lround(area.height() * pixelsPerUnit))},
             ratio,
             screen == primary});
    }
    return result;
}

DeviceLayout layout()
{
    return DeviceLayout(displays());
}

Rect toCanvas(const Rect& device)
{
    return layout().toCanvas(device);
}

Point toCanvas(Point device)
{
    return layout().toCanvas(device);
}

Point toDevice(Point canvas)
{
    return layout().toDevice(canvas);
}

Point canvasFromQt(Point qt)
{
    if (!scaledScreensKnown())
        return qt;
    const DeviceLayout canvas = layout();
    std::vector<Rect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(logicalArea(screen));
    const std::optional<std::size_t> i = screenAt(areas, qt);
    if (!i || *i >= canvas.canvasRects().size())
        return qt;
    const Rect& to = canvas.canvasRects()[*i];
    return {to.x + (qt.x - areas[*i].x), to.y + (qt.y - areas[*i].y)};
}

Point qtFromCanvas(Point point)
{
    if (!scaledScreensKnown())
        return point;
    const DeviceLayout canvas = layout();
    const std::optional<std::size_t> i = canvas.displayAtCanvas(point);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!i || *i >= std::size_t(screens.size()))
        return point;
    const Rect from = logicalArea(screens[qsizetype(*i)]);
    const Rect& at = canvas.canvasRects()[*i];
    return {from.x + (point.x - at.x), from.y + (point.y - at.y)};
}

} // namespace ScreenCoordinates
