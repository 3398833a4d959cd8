// MonitorWatch: the monitors as they were when the capture began, and a call when they change:
// one unplugged or switched off, one plugged in, one resized or moved (RandR on X11, an output
// going or coming on Wayland). The frozen pictures then no longer match the monitors the
// overlay's windows stand on, so the capture ends (see Entry's runOverlay).
#pragma once

#include "core/Geometry.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class QScreen;

class MonitorWatch : public QObject {
public:
    /// The monitors' rectangles as the display server itself tells them, for a desktop where Qt's
    /// screens miss a change: Qt 6.4 on X11 does not notice a RandR monitor replaced under the
    /// same name (resized or moved), whose QScreen keeps its old geometry.
    using Probe = std::function<std::vector<Rect>()>;

    /// Calls changed (once, from the event loop) at the first change after this point: a screen
    /// Qt adds, removes or gives another geometry, or an answer of probe (asked four times a
    /// second from a quarter of a second on, when given) unlike its first.
    explicit MonitorWatch(std::function<void()> changed, Probe probe = {});
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

private:
    void watch(QScreen* screen);
    void notice();

    std::function<void()> changed;
    Probe probe;
    std::vector<Rect> initial;
    bool asked = false;
    QTimer poll;
    bool noticed = false;
};
