// AtspiCoordinates: how an application's own accessibility coordinates map onto the screen, found
// by matching its top-level windows against the X11 window under the pointer. Pure arithmetic.
#pragma once

#include "core/Geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace AtspiCoordinates {

/// Device pixels = application coordinates * scale + offset. Applications running scaled
/// (QT_SCALE_FACTOR, GDK_SCALE) report their own, smaller coordinates.
struct Mapping {
    double scale = 1;
    Point offset;

    Point toApp(Point native) const { return {(native.x - offset.x) / scale, (native.y - offset.y) / scale}; }
    Rect toNative(const Rect& app) const
    {
        return {app.x * scale + offset.x, app.y * scale + offset.y, app.width * scale, app.height * scale};
    }
    bool operator==(const Mapping&) const = default;
};

/// The X11 window under the pointer, device pixels: its client area and its outer frame.
struct WindowGeometry {
    Rect client;
    Rect frame;

    bool operator==(const WindowGeometry&) const = default;
};

struct TopLevelChoice {
    std::size_t index = 0; ///< into the extents handed in
    Mapping mapping;

    bool operator==(const TopLevelChoice&) const = default;
};

/// The top-level window holding the device-pixel point `native`, given each top-level's extents
/// as the application reports them (absent when it did not), and how its coordinates map. An
/// application at the screen's scale reports its client area or frame; a scaled one is recognised
/// by a uniform scale and the offset a scaled toolkit gives (each screen, listed by its origin,
/// keeps that origin). Without the window's geometry the extents are taken as device pixels.
std::optional<TopLevelChoice> chooseTopLevel(const std::vector<std::optional<Rect>>& extents, Point native,
                                             const std::optional<WindowGeometry>& window,
                                             const std::vector<Point>& screenOrigins);

} // namespace AtspiCoordinates
