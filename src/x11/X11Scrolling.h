// X11Scrolling: the scrolling capture on an X11 session: a hole over the selection in the overlay
// windows' shapes (what shows and what takes the pointer), the pixels there read from the screen
// through shared memory, and wheel notches through XTest. Decides nothing about stitching.
#pragma once

#include "core/Geometry.h"
#include "desktop/ScrollingCapture.h"

#include <vector>

class QWidget;

namespace X11Scrolling {

/// Opens the overlay windows over region (canvas points); refused where the server lacks the
/// shape or XTest extension.
ScrollingOpening open(const std::vector<QWidget*>& windows, const Rect& region);

/// Asks a compositing manager never to take the overlay window out of compositing (as xfwm4
/// does with full-screen windows): a hole cut in a window drawn straight to the screen keeps
/// showing what the compositor last drew there. Set before the window is first shown.
void keepComposited(QWidget& window);

} // namespace X11Scrolling
