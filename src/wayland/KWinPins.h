// KWinPins: a pin kept as a pinned picture should be on KDE Plasma, where no Wayland client may
// place or stack its own windows: once KWin shows the window, a KWin script sets it above the
// others, on every virtual desktop, out of the task bar and the window switcher, at the place the
// pin asked for. Elsewhere (no KWin on the session bus) nothing happens.
#pragma once

class QWidget;

namespace KWinPins {

/// Asks KWin to keep window (shown, titled, and moved to its place beforehand) as a pin, from a
/// thread of its own, again until KWin has mapped it (for at most a few seconds).
void keep(QWidget& window);

} // namespace KWinPins
