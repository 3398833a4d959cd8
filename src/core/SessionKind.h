// SessionKind: which desktop implementation a program runs on: X11 or Wayland. Decided from the
// environment alone, the same way by every program.
#pragma once

#include <cstdlib>
#include <functional>
#include <string_view>

enum class SessionKind { x11, wayland };

/// MIRROWEN_DESKTOP=x11 or =wayland decides. Otherwise a session with a Wayland display runs on
/// Wayland, even where XWayland also runs, unless XDG_SESSION_TYPE says it is an X11 session; and
/// X11 without one.
inline SessionKind sessionKind(const std::function<const char*(const char*)>& environment = std::getenv)
{
    const auto variable = [&](const char* name) {
        const char* value = environment(name);
        return std::string_view(value ? value : "");
    };
    if (variable("MIRROWEN_DESKTOP") == "wayland")
        return SessionKind::wayland;
    if (variable("MIRROWEN_DESKTOP") == "x11")
        return SessionKind::x11;
    if (variable("WAYLAND_DISPLAY").empty() || variable("XDG_SESSION_TYPE") == "x11")
        return SessionKind::x11;
    return SessionKind::wayland;
}
