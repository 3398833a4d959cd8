// QtScreens: the screens that Qt's X11 platform makes of an X screen's monitors, with the
// geometry and device pixel ratio Qt 6 gives each, worked out without starting Qt. The overlay
// runs on Qt and lays its windows out on those screens; the canvas we hand it has to be built
// from the very same numbers.
#pragma once

#include "apps/capture/MonitorLayout.h"
#include "xcb/Monitors.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QtScreens {

/// An environment variable's value; nothing when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

/// This process's environment.
std::optional<std::string> processEnvironment(const char* name);

/// Qt's screens, in Qt's order (the primary first), from what the server says and the variables
/// Qt 6 reads for its scale factors: QT_ENABLE_HIGHDPI_SCALING, QT_SCALE_FACTOR,
/// QT_SCREEN_SCALE_FACTORS (in order or by screen name), QT_SCALE_FACTOR_ROUNDING_POLICY,
/// QT_USE_PHYSICAL_DPI and QT_FONT_DPI, over Xft.dpi (96 when unset). A screen keeps its device
/// origin and spans its device size over its ratio, rounded as Qt rounds it.
std::vector<ScreenGeometry> screens(const Monitors::Screen& screen, const Environment& environment);

} // namespace QtScreens
