// FloatingWindow: what EWMH offers a small window that floats over the desktop for as long as
// the user keeps it: above ordinary windows, on every workspace, out of the taskbar and pager,
// its visible frame inside a margin of its own shadow, and the keyboard when it opens.
#pragma once

#include <QMargins>

class QWidget;

namespace FloatingWindow {

/// Sets the states and the workspace before the window is mapped (the window manager reads them
/// at map): _NET_WM_STATE above, sticky, skip taskbar, skip pager, and _NET_WM_DESKTOP all. A
/// margin the window paints itself (its shadow) is announced as _GTK_FRAME_EXTENTS and left out
/// of the window's input shape, so that the window manager places and snaps the visible frame
/// and clicks on the shadow reach the windows below.
void prepare(QWidget& window, QMargins shadow);

/// After the window's size changed: its input shape is the new picture inside the same margin.
void resized(QWidget& window, QMargins shadow);

/// Asks the window manager to activate the shown window as a direct request of the user
/// (_NET_ACTIVE_WINDOW from a pager, with the server's current time), which focus-stealing
/// prevention lets through: the keyboard is the window's without a click. Asked again for up to
/// a second until the window has the keyboard.
void activate(QWidget& window);

/// A compositing manager runs on the window's screen: translucent pixels show as such.
bool compositing();

} // namespace FloatingWindow
