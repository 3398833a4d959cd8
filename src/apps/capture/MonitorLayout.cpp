// MonitorLayout: device pixels from Qt's logical screens, their canvas from the device layout,
// and the numbers written for the overlay.
#include "apps/capture/MonitorLayout.h"

#include "core/DeviceLayout.h"
#include "core/NumberText.h"

#include <algorithm>
#include <cmath>

namespace MonitorLayout {

std::vector<Monitor> monitors(const std::vector<ScreenGeometry>& screens, int rootWidth, int rootHeight)
{
    std::vector<DeviceLayout::Display> displays;
    for (const ScreenGeometry& screen : screens) {
        const double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
        displays.push_back({{double(screen.x), double(screen.y), double(std::lround(screen.width * ratio)),
                             double(std::lround(screen.height * ratio))},
                            ratio,
                            screen.primary});
    }
    const DeviceLayout layout(displays);
    std::vector<Monitor> result;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const DeviceLayout::Display& display = layout.displays()[i];
        const Rect& device = display.device;
        const int x = std::clamp(int(device.x), 0, rootWidth);
        const int y = std::clamp(int(device.y), 0, rootHeight);
        const int right = int(std::clamp<double>(device.maxX(), 0, rootWidth));
        const int bottom = int(std::clamp<double>(device.maxY(), 0, rootHeight));
        if (right <= x || bottom <= y)
            continue;
        const PixelRect pixels{x, y, right - x, bottom - y};
        const bool listed = std::any_of(result.begin(), result.end(),
                                        [&](const Monitor& monitor) { return monitor.pixels == pixels; });
        if (listed)
            continue;
        const Rect& area = layout.canvasRects()[i];
        const double ratio = display.scale;
        result.push_back({pixels, Rect{area.x + (x - device.x) / ratio, area.y + (y - device.y) / ratio,
                                       pixels.width / ratio, pixels.height / ratio}});
    }
    return result;
}

Rect canvas(const std::vector<Rect>& areas)
{
    if (areas.empty())
        return Rect{0, 0, 0, 0};
    Rect whole = areas.front();
    for (const Rect& area : areas)
        whole = whole.unionWith(area);
    return whole;
}

std::string rectArgument(const Rect& rect)
{
    return NumberText::shortest(rect.x) + "," + NumberText::shortest(rect.y) + "," +
           NumberText::shortest(rect.width) + "," + NumberText::shortest(rect.height);
}

} // namespace MonitorLayout
