// MonitorLayout: where each monitor's pixels lie on the root window, where the monitor lies on
// the canvas, and how the overlay is told. Pure arithmetic; reads no screens and no pixels.
#pragma once

#include "core/Geometry.h"
#include "xcb/RootPixels.h"

#include <string>
#include <vector>

/// One screen as Qt reports it: its logical geometry, device pixel ratio and whether it is the
/// primary one.
struct ScreenGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double devicePixelRatio = 1;
    bool primary = false;

    bool operator==(const ScreenGeometry&) const = default;
};

/// One monitor to photograph: its device pixels on the root, and the same area in canvas points.
struct Monitor {
    PixelRect pixels;
    Rect canvas;

    bool operator==(const Monitor&) const = default;
};

namespace MonitorLayout {

/// Qt keeps a screen's logical origin at its native origin and divides the rest by the ratio,
/// so the pixels start at the origin and span the size times the ratio, kept inside the root.
/// The canvas is the screens' DeviceLayout (monitors that touch in pixels touch in points); a
/// monitor's canvas area follows its pixels exactly (fractional on a fractional ratio), so that
/// pixels over points is the ratio. Screens that leave no pixel on the root, and copies of a
/// monitor already listed (mirrored outputs), are dropped.
std::vector<Monitor> monitors(const std::vector<ScreenGeometry>& screens, int rootWidth, int rootHeight);

/// The union of the monitors' canvas areas.
Rect canvas(const std::vector<Rect>& areas);

/// "x,y,w,h" with every number in its shortest exact form.
std::string rectArgument(const Rect& rect);

} // namespace MonitorLayout
