// WaylandSession: a private headless Wayland compositor (sway) for one test, with outputs of the
// test's choosing, and the tools a person's hands and eyes stand in for: a virtual pointer
// (mirrowen_wlpointer), the keyboard (wtype), screenshots (grim) and sway's own IPC (swaymsg).
#pragma once

#include "support/Process.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LineProcess;

class WaylandSession {
public:
    /// One output: its mode in device pixels, its place in the layout in logical pixels, its
    /// scale. The logical size is the mode divided by the scale.
    struct Output {
        int width = 1920;
        int height = 1080;
        int x = 0;
        int y = 0;
        double scale = 1;
    };

    struct Options {
        /// Named HEADLESS-1, HEADLESS-2, … in this order.
        std::vector<Output> outputs{Output{}};
    };

    /// An output as sway reports it (swaymsg -t get_outputs).
    struct OutputState {
        std::string name;
        QRect rect; // logical pixels, in the layout
        QSize mode; // device pixels
        double scale = 1;
        bool active = false;
    };

    enum class Button { press, release };
    enum class Which { left, right };

    /// Whether this machine has the compositor and the tools (sway, grim, wtype); tests skip
    /// without them.
    static bool available();

    explicit WaylandSession(Options options);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool ok() const { return started; }
    /// Why the session did not come up, with the end of sway's log.
    std::string failure() const;
    /// The compositor's socket, an absolute path (as WAYLAND_DISPLAY).
    const std::string& display() const { return socketPath; }
    /// Environment for programs that should run on this session: its socket, a runtime folder
    /// of their own, Qt on its Wayland platform, no X display.
    ProcessOptions options() const;
    /// The name sway gives the index-th output of the options (0 → "HEADLESS-1").
    static std::string outputName(size_t index);

    /// Runs a tool on this session and returns what it printed.
    ProcessResult tool(const std::string& program, const std::vector<std::string>& arguments) const;
    /// swaymsg with arguments (e.g. {"-t", "get_tree"}, {"focus", "output", "HEADLESS-2"}).
    ProcessResult swaymsg(const std::vector<std::string>& arguments) const;
    std::vector<OutputState> outputs() const;
    /// The layout rectangle of the window whose title is title, once sway has one.
    std::optional<QRect> windowRect(const std::string& title) const;

    /// One output (by name) in device pixels, or the whole layout when output is empty.
    QImage screenshot(const std::string& output = {}) const;

    /// The pointer to (x, y) in layout coordinates; true once the compositor has handled it.
    bool pointerMove(int x, int y);
    bool pointerButton(Button action, Which which = Which::left);
    /// Turns the wheel by notches, positive away from the user, one notch a frame.
    bool pointerWheel(int notches);
    /// Press at from, move to to in steps with the button held, release there.
    bool pointerDrag(QPoint from, QPoint to, int steps = 8);

    /// Types text (UTF-8) into the focused window.
    bool type(const std::string& text);
    /// Presses and releases one key by its xkb name ("Return", "Escape", "a").
    bool key(const std::string& name);
    /// The same with modifiers held ("shift", "ctrl", "alt", "logo").
    bool key(const std::string& name, const std::vector<std::string>& modifiers);

    /// Polls until predicate holds or timeoutMs passes.
    static bool waitFor(const std::function<bool()>& predicate, int timeoutMs);

    /// Kills sway outright, as a crash of the compositor would end it: every client's connection
    /// breaks. The session is of no use afterwards.
    void killCompositor();

private:
    bool start();
    bool startCompositor();
    bool configureOutputs();
    bool startKeyboard();
    bool startPointer();
    bool pointerCommand(const std::string& line);

    Options settings;
    std::string base;          // the session's folder, removed at the end
    std::string swayRuntime;   // sway's XDG_RUNTIME_DIR and home, owned by the user sway runs as
    std::string clientRuntime; // the clients' XDG_RUNTIME_DIR
    std::string socketPath;
    std::string ipcPath;
    std::string why;
    bool started = false;
    std::unique_ptr<LineProcess> compositor;
    std::unique_ptr<BackgroundProcess> keyboard;
    std::unique_ptr<LineProcess> pointer;
};
