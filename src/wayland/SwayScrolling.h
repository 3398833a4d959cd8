// SwayScrolling: the scrolling capture under sway. sway draws nothing below a full-screen window,
// so the overlay window of the output under the selection floats over that output instead while
// the capture runs, fully transparent over the selection, with no input there and a window box
// beside it (sway hands the pointer to the window whose box holds it); the pixels there come from
// screencopy of that region, and wheel notches from a virtual pointer. Decides nothing about
// stitching.
#pragma once

#include "core/Geometry.h"
#include "desktop/ScrollingCapture.h"

#include <QByteArray>
#include <QRect>

#include <string>
#include <vector>

class QWidget;

namespace SwayScrolling {

/// Opens the overlay window over region (canvas points, which are sway's layout pixels); refused
/// where sway's IPC does not answer, the compositor offers no screencopy or virtual pointer, or
/// no overlay window covers the selection's output.
ScrollingOpening open(const std::vector<QWidget*>& windows, const Rect& region);

/// The largest of the four bands of whole beside hole (above, below, left, right of it): the part
/// of the overlay window sway takes for the window while the opening must reach the window below
/// (sway gives the pointer to the window whose box holds it, whatever its input region). Empty
/// when hole covers whole; whole when they do not meet.
QRect largestBeside(QRect whole, QRect hole);

} // namespace SwayScrolling
