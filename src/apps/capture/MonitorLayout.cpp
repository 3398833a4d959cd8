// MonitorLayout: device pixels from Qt's logical screens, and the numbers written for the overlay.
#include "apps/capture/MonitorLayout.h"

#include "core/NumberText.h"

#include <algorithm>
#include <cmath>

namespace MonitorLayout {

std::vector<Monitor> monitors(const std::vector<ScreenGeometry>& screens, int rootWidth, int rootHeight)
{
    std::vector<Monitor> result;
    for (const ScreenGeometry& screen : screens) {
        const double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
        const int x = std::clamp(screen.x, 0, rootWidth);
        const int y = std::clamp(screen.y, 0, rootHeight);
        const int right = std::min<long>(rootWidth, std::lround(screen.x + screen.width * ratio));
        const int bottom = std::min<long>(rootHeight, std::lround(screen.y + screen.height * ratio));
        if (right <= x || bottom <= y)
            continue;
        const PixelRect pixels{x, y, right - x, bottom - y};
        const bool listed = std::any_of(result.begin(), result.end(),
                                        [&](const Monitor& monitor) { return monitor.pixels == pixels; });
        if (listed)
            continue;
        result.push_back({pixels, Rect{double(x), double(y), pixels.width / ratio, pixels.height / ratio}});
    }
    return result;
}

Rect canvas(const std::vector<Monitor>& monitors)
{
    if (monitors.empty())
        return Rect{0, 0, 0, 0};
    Rect area = monitors.front().logical;
    for (const Monitor& monitor : monitors)
        area = area.unionWith(monitor.logical);
    return area;
}

std::string rectArgument(const Rect& rect)
{
    return NumberText::shortest(rect.x) + "," + NumberText::shortest(rect.y) + "," +
           NumberText::shortest(rect.width) + "," + NumberText::shortest(rect.height);
}

} // namespace MonitorLayout
