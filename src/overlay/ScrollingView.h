// ScrollingView: what the overlay's views paint for a scrolling capture: the strip beside the
// selection with the stitched image so far and its size, and the 长截图 button's tooltip.
// Paints only; reads the controller and changes nothing.
#pragma once

#include "core/Geometry.h"

#include <optional>

class OverlayController;
class QPainter;

namespace ScrollingView {

/// The preview strip of the running scrolling capture, canvas points; nothing when none runs
/// or there is no room beside the selection.
std::optional<Rect> strip(const OverlayController& controller);
/// Paints the strip, in view coordinates of the view whose top-left corner is at origin.
void drawStrip(QPainter& painter, const OverlayController& controller, Point origin);

/// The 长截图 button when the pointer at p rests on it (its tooltip then shows), canvas points.
std::optional<Rect> tooltipButton(const OverlayController& controller, Point p);
/// Canvas rectangle that holds the tooltip of a button: below the toolbar (its frame), under the
/// button.
Rect tooltipArea(const Rect& button, const Rect& toolbar);
void drawTooltip(QPainter& painter, const OverlayController& controller, Point origin);

} // namespace ScrollingView
