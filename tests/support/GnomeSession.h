// GnomeSession: a real headless GNOME Shell (43) for one test, on buses of its own: a private
// system bus (the shell will not start without one), a session bus that starts GNOME's own
// services and the desktop portal as a GNOME desktop does, PipeWire and WirePlumber, then
// gnome-shell --headless with virtual monitors, laid out and scaled through mutter's display
// configuration in the layout mode the test asks for. A plain background colour, no overview,
// no hot corners. Keys and the screen read back through a gjs helper of the test's own
// (support/gnome-hands.js). Never touches the user's own buses, home or portal.
#pragma once

#include "support/Process.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class LineProcess;

class GnomeSession {
public:
    enum class Layout { physical, logical };
    /// What the permission store holds for screenshots by unsandboxed programs.
    enum class Permission { granted, refused, unasked };

    struct Monitor {
        /// Its mode, in device pixels.
        QSize mode;
        double scale = 1;
    };

    struct Options {
        /// Laid out side by side from (0, 0), top edges level, the first primary.
        std::vector<Monitor> monitors{{QSize(1280, 800), 1}};
        Layout layout = Layout::physical;
        Permission permission = Permission::granted;
        QColor background{"#305080"};
        /// GNOME's default wallpaper instead of the background colour.
        bool wallpaper = false;
        /// X programs may run on the shell's Xwayland (DISPLAY and XAUTHORITY in options()).
        bool xwayland = false;
    };

    /// gnome-shell, gjs, PipeWire, WirePlumber and the GNOME portal are installed.
    static bool available();
    /// Xwayland is installed too, for Options::xwayland.
    static bool xwaylandAvailable();

    explicit GnomeSession(Options options);
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    bool ok() const { return started; }
    std::string failure() const;
    /// Environment for programs that run on this session as its user's: its Wayland socket,
    /// session bus and PipeWire, GNOME as the desktop, the shell's Xwayland display with xwayland
    /// (else none).
    ProcessOptions options() const;
    /// The shell's process id.
    int shellPid() const;

    /// The index-th monitor's place on the stage (the layout's units: device pixels in a physical
    /// layout, logical ones in a logical layout) and the stage picture's pixels per unit.
    QRect stageRect(size_t index) const;
    double stageDensity() const;
    /// The index-th monitor's area in the screenshot().
    QRect pictureRect(size_t index) const;

    /// The whole stage as GNOME Shell's own screenshot service pictures it; null when it fails.
    QImage screenshot();
    /// Presses and releases a key by its keysym (0xff0d Return, 0xff1b Escape).
    bool key(unsigned keysym);
    /// The pointer to a stage position (see stageRect); the left button.
    bool pointerMove(QPoint stage);
    bool pointerButton(bool pressed);
    /// Press at from, move to to in steps with the button held, release there.
    bool pointerDrag(QPoint from, QPoint to, int steps = 8);

    static bool waitFor(const std::function<bool()>& predicate, int timeoutMs);

private:
    bool start();
    bool startBuses();
    bool configure();
    bool startShell();
    bool applyMonitors();
    bool startHands();
    std::string gdbus(const std::vector<std::string>& arguments, int* exitCode = nullptr) const;
    std::string path(const std::string& name) const { return base + "/" + name; }
    ProcessOptions daemonEnvironment() const;
    std::vector<int> sessionProcesses() const;

    Options settings;
    std::string base;
    /// The shell's Xwayland display and its authority file, with xwayland.
    std::string xDisplay;
    std::string xAuthority;
    std::string why;
    bool started = false;
    std::unique_ptr<LineProcess> systemBus;
    std::unique_ptr<LineProcess> sessionBus;
    std::unique_ptr<LineProcess> pipewire;
    std::unique_ptr<LineProcess> wireplumber;
    std::unique_ptr<LineProcess> shell;
    std::unique_ptr<LineProcess> hands;
    int shots = 0;
};
