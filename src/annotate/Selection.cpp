// Sel: selection hit testing, resizing and clamping. Pure; no painting, no state.
#include "annotate/Selection.h"

#include <algorithm>
#include <cmath>

namespace {

/// Half the side of a handle's hit box: the 9-point handle grown by 2 on every side.
constexpr double hitReach = 6.5;

} // namespace

namespace Sel {

Point handlePoint(Handle h, const Rect& rect)
{
    const Rect r = rect.standardized();
    switch (h) {
    case Handle::tl:
        return {r.minX(), r.minY()};
    case Handle::t:
        return {r.midX(), r.minY()};
    case Handle::tr:
        return {r.maxX(), r.minY()};
    case Handle::r:
        return {r.maxX(), r.midY()};
    case Handle::br:
        return {r.maxX(), r.maxY()};
    case Handle::b:
        return {r.midX(), r.maxY()};
    case Handle::bl:
        return {r.minX(), r.maxY()};
    case Handle::l:
        return {r.minX(), r.midY()};
    }
    return {r.minX(), r.minY()}; // only a value cast from outside the enumeration gets here
}

std::optional<Handle> hitHandle(Point p, const Rect& rect)
{
    for (Handle h : allHandles) {
        const Point c = handlePoint(h, rect);
        const Rect box{c.x - hitReach, c.y - hitReach, 2 * hitReach, 2 * hitReach};
        if (box.contains(p))
            return h;
    }
    return std::nullopt;
}

Rect clamp(const Rect& rect, const Rect& bounds)
{
    // Read a rectangle with a negative size as its normalised form, as everywhere else;
    // its raw origin would be its far corner and the result would jump by its size.
    const Rect r = rect.standardized();
    double x = std::max(r.x, bounds.minX());
    double y = std::max(r.y, bounds.minY());
    if (x + r.width > bounds.maxX())
        x = bounds.maxX() - r.width;
    if (y + r.height > bounds.maxY())
        y = bounds.maxY() - r.height;
    // The minimum side last: an oversized rectangle keeps its left and top edges inside.
    x = std::max(x, bounds.minX());
    y = std::max(y, bounds.minY());
    return {x, y, r.width, r.height};
}

Rect resize(const Rect& rect, Handle handle, Point p)
{
    double left = rect.minX();
    double right = rect.maxX();
    double top = rect.minY();
    double bottom = rect.maxY();
    switch (handle) {
    case Handle::tl:
        left = p.x;
        top = p.y;
        break;
    case Handle::t:
        top = p.y;
        break;
    case Handle::tr:
        right = p.x;
        top = p.y;
        break;
    case Handle::r:
        right = p.x;
        break;
    case Handle::br:
        right = p.x;
        bottom = p.y;
        break;
    case Handle::b:
        bottom = p.y;
        break;
    case Handle::bl:
        left = p.x;
        bottom = p.y;
        break;
    case Handle::l:
        left = p.x;
        break;
    }
    return {std::min(left, right), std::min(top, bottom), std::abs(right - left), std::abs(bottom - top)};
}

} // namespace Sel
