// ScreenCoordinates: X11 device pixels to Qt's global logical coordinates and back, screen by
// screen. Reads the screens Qt knows; never talks to X itself.
#pragma once

#include "core/Geometry.h"

namespace ScreenCoordinates {

/// Each screen keeps its native origin and divides the rest by its device pixel ratio; the
/// screen is the one holding the rectangle's centre. Without a Qt application on X11 (or without
/// scaling) native and logical coordinates are the same.
Rect toLogical(const Rect& native);
Point toLogical(Point native);
/// The inverse of toLogical for a point, on the screen whose logical area holds it.
Point toNative(Point logical);

} // namespace ScreenCoordinates
