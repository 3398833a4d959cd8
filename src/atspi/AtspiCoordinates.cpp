// AtspiCoordinates: the top-level window is matched by size first, by scale second, and only
// then taken as reported; the tolerances absorb whole-pixel rounding on both sides.
#include "atspi/AtspiCoordinates.h"

#include <cmath>

namespace AtspiCoordinates {

namespace {

bool sameSize(const Rect& a, const Rect& b)
{
    return std::abs(a.width - b.width) <= 2 && std::abs(a.height - b.height) <= 2;
}

/// The mapping of a toolkit scaled by one factor around a screen's origin that turns extents into
/// window, when there is one.
std::optional<Mapping> scaledFit(const Rect& extents, const Rect& window,
                                 const std::vector<Point>& screenOrigins)
{
    if (extents.width <= 0 || extents.height <= 0)
        return std::nullopt;
    const double scale = window.width / extents.width;
    const double slack = 1 + scale; // each side was rounded to whole pixels of its own
    if (std::abs(scale - 1) < 0.05 || std::abs(extents.height * scale - window.height) > slack)
        return std::nullopt;
    for (const Point origin : screenOrigins) {
        const Point offset{origin.x * (1 - scale), origin.y * (1 - scale)};
        if (std::abs(window.x - (extents.x * scale + offset.x)) <= slack &&
            std::abs(window.y - (extents.y * scale + offset.y)) <= slack)
            return Mapping{scale, offset};
    }
    return std::nullopt;
}

} // namespace

std::optional<TopLevelChoice> chooseTopLevel(const std::vector<std::optional<Rect>>& extents, Point native,
                                             const std::optional<WindowGeometry>& window,
                                             const std::vector<Point>& screenOrigins)
{
    // At the screen's scale: Qt and client-side decorated GTK report the client area, GTK under
    // the window manager's decorations the frame.
    if (window)
        for (std::size_t i = 0; i < extents.size(); ++i)
            if (extents[i] && extents[i]->contains(native) &&
                (sameSize(*extents[i], window->client) || sameSize(*extents[i], window->frame)))
                return TopLevelChoice{i, {}};
    if (window)
        for (std::size_t i = 0; i < extents.size(); ++i)
            for (const Rect& area : {window->client, window->frame})
                if (const auto mapping =
                        extents[i] ? scaledFit(*extents[i], area, screenOrigins) : std::nullopt;
                    mapping && extents[i]->contains(mapping->toApp(native)))
                    return TopLevelChoice{i, *mapping};
    for (std::size_t i = 0; i < extents.size(); ++i)
        if (extents[i] && extents[i]->contains(native))
            return TopLevelChoice{i, {}};
    return std::nullopt;
}

} // namespace AtspiCoordinates
