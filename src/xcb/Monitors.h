// Monitors: the monitors of an X screen as RandR lists them, in the order and under the names
// that Qt's X11 platform gives its screens, and the X resources that set their density. Asks the
// server only; knows nothing of scale factors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace Monitors {

/// One monitor in device pixels on the root window.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    /// Its physical size as RandR reports it or, where it reports none, as Qt assumes it from
    /// the root's.
    int widthMM = 0;
    int heightMM = 0;
    bool primary = false;

    bool operator==(const Monitor&) const = default;
};

/// What one X screen says about its monitors and their density.
struct Screen {
    /// Primary first, then the others in the server's order. RandR 1.5 monitors where the server
    /// has them (a monitor that spans several outputs is one; the primary is the one the server
    /// flags or the one showing the primary output), else the enabled outputs; the whole root,
    /// named after the display, when neither lists any.
    std::vector<Monitor> monitors;
    /// The root's size in pixels.
    int rootWidth = 0;
    int rootHeight = 0;
    /// Xft.dpi from the root's RESOURCE_MANAGER property, as xrdb writes it.
    std::optional<int> xftDpi;
};

/// Reads the screen `screenNumber` of connection. `displayName` names the fallback monitor
/// (as ":0.0").
Screen read(xcb_connection_t* connection, int screenNumber, const std::string& displayName);

/// The Xft.dpi value in the text of a RESOURCE_MANAGER property: the line that starts
/// "Xft.dpi:\t"; a fractional value (as some desktops write it) is rounded. Nothing when absent
/// or not a number.
std::optional<int> xftDpi(std::string_view resources);

} // namespace Monitors
