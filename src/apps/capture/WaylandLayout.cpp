// WaylandLayout: the logical layout taken as it is, the physical one through DeviceLayout.
#include "apps/capture/WaylandLayout.h"

#include "core/DeviceLayout.h"

namespace WaylandLayout {

std::vector<Rect> canvasAreas(const std::vector<WaylandScreen::Output>& outputs,
                              MutterDisplayConfig::LayoutMode mode)
{
    std::vector<Rect> areas;
    if (mode == MutterDisplayConfig::LayoutMode::logical) {
        for (const WaylandScreen::Output& output : outputs)
            areas.push_back(
                {double(output.x), double(output.y), double(output.width), double(output.height)});
        return areas;
    }
    std::vector<DeviceLayout::Display> displays;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const WaylandScreen::Output& output = outputs[i];
        // The first output keeps its origin, as the overlay's first screen does on its side
        // (ScreenCoordinates), so that both build the same canvas.
        displays.push_back({{double(output.x), double(output.y), double(output.width), double(output.height)},
                            double(std::max(1, output.scale)),
                            i == 0});
    }
    return DeviceLayout(displays).canvasRects();
}

} // namespace WaylandLayout
