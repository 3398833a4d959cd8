// WaylandLayout: where a Wayland compositor's outputs lie on the overlay's canvas, in either of
// the layout modes (MutterDisplayConfig). Pure arithmetic; reads no screens and no pixels.
#pragma once

#include "core/Geometry.h"
#include "wlclient/MutterDisplayConfig.h"
#include "wlclient/WaylandScreen.h"

#include <vector>

namespace WaylandLayout {

/// Each output's area in canvas points, in the order given. A logical layout is the canvas
/// itself: Qt's Wayland screens and the overlay's windows are sized in its units. A physical one
/// counts device pixels, while a window on an output at scale s gets 1/s of them per point: the
/// canvas is then the outputs' DeviceLayout, as on X11, each output its device size over its
/// scale, outputs that touch in the layout touching on the canvas.
std::vector<Rect> canvasAreas(const std::vector<WaylandScreen::Output>& outputs,
                              MutterDisplayConfig::LayoutMode mode);

} // namespace WaylandLayout
