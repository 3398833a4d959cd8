// Geometry: the rectangle operations that are more than one line.
#include "core/Geometry.h"

#include <algorithm>

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    const Rect r = standardized();
    const Rect inset{r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
    if (inset.width < 0 || inset.height < 0)
        return null();
    return inset;
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    return {x + dx, y + dy, width, height};
}

Rect Rect::unionWith(const Rect& other) const
{
    if (isNull())
        return other.standardized();
    if (other.isNull())
        return standardized();
    const double left = std::min(minX(), other.minX());
    const double top = std::min(minY(), other.minY());
    const double right = std::max(maxX(), other.maxX());
    const double bottom = std::max(maxY(), other.maxY());
    return {left, top, right - left, bottom - top};
}

Rect Rect::intersection(const Rect& other) const
{
    if (isNull() || other.isNull())
        return null();
    const double left = std::max(minX(), other.minX());
    const double top = std::max(minY(), other.minY());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::min(maxY(), other.maxY());
    if (right < left || bottom < top)
        return null();
    return {left, top, right - left, bottom - top};
}
