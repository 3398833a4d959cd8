// ScreenCoordinates: X11 device pixels, Qt's global logical coordinates and canvas points, for
// the screens Qt knows. Reads Qt's screen list; never talks to X itself.
#pragma once

#include "core/DeviceLayout.h"
#include "core/Geometry.h"

#include <vector>

namespace ScreenCoordinates {

/// Qt's screens as monitors, in Qt's order: a screen's device pixels start at its Qt origin and
/// span its size times its device pixel ratio. Empty without a Qt application on X11 (where
/// Qt's screens are not the display's).
std::vector<DeviceLayout::Display> displays();
/// The canvas of those monitors (see DeviceLayout).
DeviceLayout layout();

/// Device pixels to canvas points and back. Without known screens all three are the identity.
Rect toCanvas(const Rect& device);
Point toCanvas(Point device);
Point toDevice(Point canvas);

/// A position in Qt's global logical coordinates (QCursor::pos, an event's global position) on
/// the canvas, by the screen holding it, and back by the screen whose canvas area holds it.
/// A screen's logical area and its canvas area have the same size; only their origins differ.
Point canvasFromQt(Point qt);
Point qtFromCanvas(Point canvas);

} // namespace ScreenCoordinates
