// ScreenCoordinates: per-screen scaling between X11 device pixels and Qt logical coordinates.
// Pure arithmetic over Qt's screen list; no X requests.
#include "desktop/ScreenCoordinates.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

bool scaledScreensKnown()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

namespace ScreenCoordinates {

Rect toLogical(const Rect& native)
{
    if (!scaledScreensKnown())
        return native;
    const QPointF centre(native.midX(), native.midY());
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        const QRectF nativeArea(logical.topLeft(), QSizeF(logical.size()) * ratio);
        if (ratio <= 0 || !nativeArea.contains(centre))
            continue;
        const double ox = logical.x(), oy = logical.y();
        return {ox + (native.x - ox) / ratio, oy + (native.y - oy) / ratio, native.width / ratio,
                native.height / ratio};
    }
    return native;
}

Point toLogical(Point native)
{
    const Rect r = toLogical(Rect{native.x, native.y, 0, 0});
    return {r.x, r.y};
}

Point toNative(Point logical)
{
    if (!scaledScreensKnown())
        return logical;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        if (ratio <= 0 || logical.x < area.x() || logical.x >= area.x() + area.width() ||
            logical.y < area.y() || logical.y >= area.y() + area.height())
            continue;
        return {area.x() + (logical.x - area.x()) * ratio, area.y() + (logical.y - area.y()) * ratio};
    }
    return logical;
}

} // namespace ScreenCoordinates
