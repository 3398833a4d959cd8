// PinMode: the pinned image's own process: where its window goes, how large it is, and the loop
// that shows it until the user closes it. Part of the Actions role; starting it is Actions::pin.
#pragma once

#include "core/Geometry.h"

#include <QImage>

#include <functional>
#include <string>
#include <vector>

class Desktop;

namespace Actions {

/// One display as pin placement sees it: its frame and the part free of panels, both in
/// top-left canvas coordinates.
struct DisplayArea {
    Rect frame;
    Rect available;
    bool operator==(const DisplayArea&) const = default;
};

/// Where a pinned window of size goes whose top-left corner should be at canvas: inside the
/// available area of the display under its centre when it fits; a window larger than that
/// area is aligned with its left and bottom edges. Displays in the platform's order; with
/// none, a 1920 x 1080 area at the origin. A coordinate that is not a number counts as the
/// area's top or left edge.
Point pinOrigin(Point canvas, Size size, const std::vector<DisplayArea>& displays);

/// The pinned window's size in points: pixels over the scale, the scale at least 0.01. The scale
/// is then lowered as far as needed for both sides to be at least one point, and raised as far
/// as needed for both to stay within maxPinSide points (which wins), the aspect ratio kept.
Size pinWindowSize(int pixelWidth, int pixelHeight, double scale);
/// The longest side of a pinned window, in points: larger than any display, small enough that
/// its window buffer stays in the hundreds of megabytes.
inline constexpr double maxPinSide = 8192;

/// Pin mode: shows `image`, decoded from the file's bytes `png`, as a pinned window until the
/// user closes it (0). Copies and saves hand over those bytes. `shown` runs once the window is
/// on screen. Needs a QApplication.
int runPinMode(QByteArray png, QImage image, Point at, double scale, Desktop& desktop,
               const std::function<void()>& shown = {});

/// Where a picture from the clipboard is pinned: one pixel per device pixel of the screen under
/// the pointer, centred on the pointer (canvas points).
struct ClipboardPinPlace {
    Point at;
    double scale = 1;
};
ClipboardPinPlace clipboardPinPlace(QSize pixels);

} // namespace Actions
