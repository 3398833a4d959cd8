// GtkWindows: how the real-desktop tests start their GTK 3 windows (tests/data/pattern_window.py):
// on X11, at one pixel a point, without the accessibility bridge, in GTK's own theme.
#pragma once

#include "support/XSession.h"

inline ProcessOptions gtkWindowOptions(const XSession& session)
{
    ProcessOptions o = session.options();
    o.env.insert(o.env.end(), {{"GDK_BACKEND", "x11"},
                               {"GDK_SCALE", "1"},
                               {"GDK_DPI_SCALE", "1"},
                               {"NO_AT_BRIDGE", "1"},
                               {"GTK_THEME", "Adwaita"}});
    return o;
}
