// DeviceLayout: monitors placed one by one from the primary, each by its relation to one
// already placed; the point mappings go through the monitor a point lies on.
#include "core/DeviceLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

double usableScale(double scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1;
}

/// The two rectangles share some area (not just an edge).
bool shareArea(const Rect& a, const Rect& b)
{
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

/// The two rectangles touch along a stretch of an edge (a corner alone is not enough).
bool shareEdge(const Rect& a, const Rect& b)
{
    const bool rowsOverlap = a.minY() < b.maxY() && b.minY() < a.maxY();
    const bool columnsOverlap = a.minX() < b.maxX() && b.minX() < a.maxX();
    return (rowsOverlap && (a.maxX() == b.minX() || b.maxX() == a.minX())) ||
           (columnsOverlap && (a.maxY() == b.minY() || b.maxY() == a.minY()));
}

double gapDistance(const Rect& a, const Rect& b)
{
    const double dx = std::max({0.0, a.minX() - b.maxX(), b.minX() - a.maxX()});
    const double dy = std::max({0.0, a.minY() - b.maxY(), b.minY() - a.maxY()});
    return std::hypot(dx, dy);
}

double pointDistance(const Rect& r, Point p)
{
    const double dx = std::max({0.0, r.minX() - p.x, p.x - r.maxX()});
    const double dy = std::max({0.0, r.minY() - p.y, p.y - r.maxY()});
    return std::hypot(dx, dy);
}

/// One axis of a placement: the new monitor's canvas start, and the side it lies on (-1 before,
/// +1 after, 0 along the placed one).
struct AxisPlacement {
    double start;
    int side;
};

AxisPlacement placeOnAxis(double newMin, double newMax, double placedMin, double placedMax, double canvasMin,
                          double canvasMax, double newScale, double placedScale)
{
    const double extent = (newMax - newMin) / newScale;
    if (newMin >= placedMax)
        return {canvasMax + (newMin - placedMax) / newScale, 1};
    if (newMax <= placedMin)
        return {canvasMin - (placedMin - newMax) / newScale - extent, -1};
    return {canvasMin + (newMin - placedMin) / placedScale, 0};
}

std::optional<std::size_t> nearest(const std::vector<Rect>& areas, Point p)
{
    std::optional<std::size_t> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (areas[i].contains(p))
            return i;
        const double d = pointDistance(areas[i], p);
        if (!best || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

DeviceLayout::DeviceLayout(std::vector<Display> displays) : list(std::move(displays))
{
    for (Display& display : list) {
        display.device = display.device.standardized();
        display.scale = usableScale(display.scale);
    }
    const std::size_t n = list.size();
    canvas.assign(n, Rect{});
    if (n == 0)
        return;

    std::vector<std::size_t> placed; // placement order
    std::vector<bool> isPlaced(n, false);
    std::size_t primary = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (list[i].primary) {
            primary = i;
            break;
        }
    const Rect& first = list[primary].device;
    canvas[primary] = {first.x, first.y, first.width / list[primary].scale,
                       first.height / list[primary].scale};
    placed.push_back(primary);
    isPlaced[primary] = true;

    while (placed.size() < n) {
        // The next placement: mirrors before edges before gaps; then the earliest placed
        // monitor (the nearest one for gaps); then the order given.
        using Key = std::tuple<int, double, std::size_t, std::size_t>;
        std::optional<Key> best;
        for (std::size_t order = 0; order < placed.size(); ++order) {
            const Rect& from = list[placed[order]].device;
            for (std::size_t m = 0; m < n; ++m) {
                if (isPlaced[m])
                    continue;
                const Rect& device = list[m].device;
                const int rank = shareArea(from, device) ? 0 : shareEdge(from, device) ? 1 : 2;
                const Key key{rank, rank == 2 ? gapDistance(from, device) : 0.0, order, m};
                if (!best || key < *best)
                    best = key;
            }
        }
        const auto [rank, distance, order, m] = *best;
        const std::size_t p = placed[order];
        const Rect& from = list[p].device;
        const Rect& at = canvas[p];
        const Rect& device = list[m].device;
        const double scale = list[m].scale;
        const double width = device.width / scale, height = device.height / scale;
        Rect area;
        if (rank == 0) {
            area = {at.x + (device.x - from.x) / list[p].scale, at.y + (device.y - from.y) / list[p].scale,
                    width, height};
        } else {
            const AxisPlacement x = placeOnAxis(device.minX(), device.maxX(), from.minX(), from.maxX(),
                                                at.minX(), at.maxX(), scale, list[p].scale);
            const AxisPlacement y = placeOnAxis(device.minY(), device.maxY(), from.minY(), from.maxY(),
                                                at.minY(), at.maxY(), scale, list[p].scale);
            area = {x.start, y.start, width, height};
            // Clear of every placed monitor whose pixels it does not share, moving on the way it
            // lies from the monitor it was placed by. Each move leaves one monitor behind for good.
            const int sideX = x.side, sideY = x.side != 0 ? 0 : y.side;
            for (bool moved = sideX != 0 || sideY != 0; moved;) {
                moved = false;
                for (const std::size_t q : placed) {
                    if (shareArea(list[q].device, device) || !shareArea(canvas[q], area))
                        continue;
                    if (sideX > 0)
                        area.x = canvas[q].maxX();
                    else if (sideX < 0)
                        area.x = canvas[q].minX() - width;
                    else if (sideY > 0)
                        area.y = canvas[q].maxY();
                    else
                        area.y = canvas[q].minY() - height;
                    moved = true;
                }
            }
        }
        canvas[m] = area;
        placed.push_back(m);
        isPlaced[m] = true;
    }
}

std::optional<std::size_t> DeviceLayout::displayAtDevice(Point device) const
{
    std::vector<Rect> areas;
    for (const Display& display : list)
        areas.push_back(display.device);
    return nearest(areas, device);
}

std::optional<std::size_t> DeviceLayout::displayAtCanvas(Point point) const
{
    return nearest(canvas, point);
}

Point DeviceLayout::toCanvas(Point device) const
{
    const std::optional<std::size_t> i = displayAtDevice(device);
    if (!i)
        return device;
    const Display& d = list[*i];
    return {canvas[*i].x + (device.x - d.device.x) / d.scale,
            canvas[*i].y + (device.y - d.device.y) / d.scale};
}

Rect DeviceLayout::toCanvas(const Rect& device) const
{
    const Rect r = device.standardized();
    const std::optional<std::size_t> i = displayAtDevice({r.midX(), r.midY()});
    if (!i)
        return device;
    const Display& d = list[*i];
    return {canvas[*i].x + (r.x - d.device.x) / d.scale, canvas[*i].y + (r.y - d.device.y) / d.scale,
            r.width / d.scale, r.height / d.scale};
}

Point DeviceLayout::toDevice(Point point) const
{
    const std::optional<std::size_t> i = displayAtCanvas(point);
    if (!i)
        return point;
    const Display& d = list[*i];
    return {d.device.x + (point.x - canvas[*i].x) * d.scale, d.device.y + (point.y - canvas[*i].y) * d.scale};
}
