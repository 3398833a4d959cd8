// ScreenCoordinates: X11 device pixels, Qt's global logical coordinates and canvas points, for
// the screens Qt knows. Reads Qt's screen list; never talks to X itself.
#pragma once

#include "core/DeviceLayout.h"
#include "core/Geometry.h"

#include <vector>

namespace ScreenCoordinates {

/// Set to "physical" (by the capture, which asked the compositor) where Qt's Wayland screens
/// are laid out in device pixels, as mutter's default layout mode has them: a screen's geometry
/// is then its device pixels, and a window on it has a point per device pixel over its ratio.
inline constexpr const char* physicalLayoutVariable = "MIRROWEN_WAYLAND_LAYOUT";

/// Qt's screens stand in device pixels: Qt's own X11 screens, or Wayland ones in a physical
/// layout. Their canvas is then their DeviceLayout; otherwise it is Qt's coordinates.
bool screensInDevicePixels();

/// Qt's screens as monitors, in Qt's order: a screen's device pixels start at its Qt origin and
/// span its size times its device pixel ratio (on X11), or its size (a physical Wayland layout,
/// whose first screen counts as the primary one). Empty where screensInDevicePixels() is false.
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
