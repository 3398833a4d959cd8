// KWinSession: a private headless KDE Plasma compositor (kwin_wayland on its virtual backend) for
// one test, with a session bus, a home and a runtime folder of its own; outputs side by side at
// the scales the test asks for; plain coloured windows placed by window rules; and the tools a
// person's hands and eyes stand in for: KWin's fake input (mirrowen_kwininput) and KWin's own
// screenshot interface, read here with QtDBus, apart from the capture's code.
#pragma once

#include "support/Process.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LineProcess;

class KWinSession {
public:
    /// A window KWin places by a rule matching its title: at rect (logical pixels, in the layout),
    /// exactly that size, without a frame.
    struct Window {
        std::string title;
        QRect rect;
    };

    struct Options {
        /// Every output's mode, in device pixels (the virtual backend gives all outputs one mode).
        int width = 1280;
        int height = 800;
        /// One whole scale per output, named Virtual-0, Virtual-1, … in this order and laid out
        /// side by side from (0, 0).
        std::vector<int> scales{1};
        /// Programs (absolute paths) that KWin lets use its screenshot interface, each through a
        /// desktop entry of its own; the test program itself by default, which screenshot() needs.
        std::vector<std::string> screenshotPrograms{ownProgram()};
        /// Desktop entries (files) KWin finds among its applications as they are, e.g. a program's
        /// own entry that should get it the screenshot interface.
        std::vector<std::string> desktopEntries;
        std::vector<Window> windows;
        /// The session bus refuses every call to KWin's scripting interface, as a locked-down
        /// desktop may.
        bool denyScripting = false;
        /// Virtual desktops, numbered from 1.
        int desktops = 1;
    };

    /// Whether this machine has KWin and the tools (kwin_wayland, dbus-daemon, kscreen-doctor);
    /// tests skip without them.
    static bool available();
    /// The running program's path, as KWin matches a desktop entry's Exec against it.
    static std::string ownProgram();
    /// The name KWin gives the index-th output (0 → "Virtual-0").
    static std::string outputName(size_t index);

    explicit KWinSession(Options options);
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    bool ok() const { return started; }
    /// Why the session did not come up, with the end of KWin's log.
    std::string failure() const;
    /// The compositor's socket, an absolute path (as WAYLAND_DISPLAY).
    const std::string& display() const { return socketPath; }
    /// The session bus KWin is on (as DBUS_SESSION_BUS_ADDRESS).
    std::string busAddress() const;
    /// Environment for programs that should run on this session: its socket and bus, a runtime
    /// folder of their own, Qt on its Wayland platform drawing no window frames, no X display.
    ProcessOptions options() const;
    /// The index-th output's place in the layout, in logical pixels.
    QRect outputRect(size_t index) const;

    /// One output in device pixels, without the pointer, as KWin's screenshot interface gives it
    /// to the test program; a null image when KWin refuses.
    QImage screenshot(const std::string& output) const;
    /// Shows the window of the options with this title, painted in colour, and waits until the
    /// screen shows it at its place; the running window, or nothing when it never showed.
    std::unique_ptr<BackgroundProcess> showWindow(const std::string& title, const QColor& colour);
    /// Switches to the virtual desktop of this number; true once KWin says it shows it.
    bool showDesktop(int number) const;
    /// Whether KWin has a script loaded under this name.
    bool scriptLoaded(const std::string& name) const;

    /// The pointer to (x, y) in layout coordinates; true once the compositor has handled it.
    bool pointerMove(int x, int y);
    bool pointerButton(bool pressed);
    /// Press at from, move to to in steps with the button held, release there.
    bool pointerDrag(QPoint from, QPoint to, int steps = 8);
    /// Presses and releases one key by its xkb name: "Return" or "Escape".
    bool key(const std::string& name);

    /// Polls until predicate holds or timeoutMs passes.
    static bool waitFor(const std::function<bool()>& predicate, int timeoutMs);

    /// Switches the index-th output off through kscreen-doctor, as unplugging it would; true once
    /// kscreen-doctor lists it disabled.
    bool disableOutput(size_t index);
    /// Kills kwin_wayland outright, as a crash of the compositor would end it: every client's
    /// connection breaks. The session is of no use afterwards.
    void killCompositor();

private:
    bool start();
    bool writeFiles();
    bool startBus();
    bool startCompositor();
    bool setScales();
    bool startInput();
    bool pointerCommand(const std::string& line);
    ProcessOptions kwinEnvironment() const;
    std::string path(const std::string& name) const { return base + "/" + name; }

    Options settings;
    std::string base; // the session's folder, removed at the end
    std::string socketPath;
    std::string busName; // this session's QtDBus connection
    std::string why;
    bool started = false;
    std::unique_ptr<BackgroundProcess> bus;
    std::unique_ptr<LineProcess> compositor;
    std::unique_ptr<LineProcess> input;
};
