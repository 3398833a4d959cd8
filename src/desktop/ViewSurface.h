// ViewSurface: where a view's pixels go when the desktop shows them itself rather than through
// Qt's backing store. Paints nothing of its own; shows what it is given.
#pragma once

#include <functional>

class QPainter;
class QRegion;

class ViewSurface {
public:
    /// Paints with the painter's clip set to (at least) the given region, in logical coordinates.
    using PaintFunction = std::function<void(QPainter&, const QRegion&)>;

    virtual ~ViewSurface() = default;
    /// Paints a region of the view (logical coordinates) with paint and shows it.
    virtual void present(const QRegion& region, const PaintFunction& paint) = 0;
};
