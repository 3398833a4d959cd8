// SelfCheck: renders a capture off screen, as the overlay would show it, into a layout image
// and the export beside it. Opens no window.
#pragma once

#include "annotate/CanvasModel.h"
#include "annotate/Types.h"
#include "apps/shot/Args.h"
#include "core/Geometry.h"

#include <string>
#include <string_view>
#include <vector>

class WindowServer;

namespace SelfCheck {

/// The largest layout the self-check draws, one pixel per canvas point: no side over this many
/// points, and no more points in all than maxLayoutPoints (400 MB of bitmap; three 8K displays
/// side by side fit). Larger canvases are refused with a message rather than drawn for minutes.
inline constexpr double maxLayoutSide = 32767;
inline constexpr double maxLayoutPoints = 100'000'000;

/// Runs the self-check for the parsed command line; returns the exit code (0 or 30). The
/// scripted checks pick windows from `windows` (none: there are no windows to pick).
int run(const OverlayArgs& args, WindowServer* windows = nullptr);

/// The numbers of a check variable: comma-separated, blanks trimmed, empty and unreadable
/// pieces left out; nothing when the variable is absent.
std::vector<double> parseNums(const char* name);
/// The numbers of one such value.
std::vector<double> parseNumList(std::string_view value);

/// An invented display of four fake windows on a gradient, at `scale` pixels per point.
Shot syntheticShot(const Rect& rect, double scale);

/// Appends one annotation of every kind inside r.
void seedDemo(Doc& doc, const Rect& r);

/// The rectangle the demonstration fills on a canvas.
Rect demoRect(const Rect& canvas);

/// The export's path: the layout path without its extension, plus "-export.png".
std::string exportPath(const std::string& layoutPath);

} // namespace SelfCheck
