// XSession: a private X server (Xvfb) with a window manager for one test suite, and the
// tools a person's hands and eyes stand in for: xdotool, xprop, screenshots.
#pragma once

#include "support/Process.h"

#include <QColor>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class XSession {
public:
    /// The window managers people run, each started as its desktop starts it (xfwm4 with its
    /// compositor on, mutter and kwin compositing by themselves).
    enum class WindowManager { openbox, xfwm4, mutter, kwin };

    struct Options {
        int width = 1920;
        int height = 1080;
        /// xrandr monitors, e.g. "LEFT 1920/508x1080/286+0+0 screen"; none keeps one screen.
        std::vector<std::string> monitors;
        bool windowManager = true;
        /// Which one, when windowManager is set. All but openbox get a session bus of their own
        /// (its address is in options()) and a home of their own, so no setting of this machine's
        /// user reaches them.
        WindowManager manager = WindowManager::openbox;
        /// A compositing manager (picom), which keeps every window's contents off screen.
        bool compositor = false;
        /// More arguments for Xvfb, e.g. {"-extension", "MIT-SHM"} to go without an extension.
        std::vector<std::string> serverArguments;
    };

    explicit XSession(Options options);
    ~XSession();

    bool ok() const { return started; }
    /// ":N"
    const std::string& display() const { return displayName; }
    /// Environment for programs that should run on this session.
    ProcessOptions options() const;

    /// Runs a tool on this display and returns what it printed (exit code in result).
    ProcessResult tool(const std::string& program, const std::vector<std::string>& arguments) const;
    /// xdotool with arguments.
    void xdotool(const std::vector<std::string>& arguments) const;
    /// The whole screen as an image.
    QImage screenshot() const;
    /// Visible windows whose WM_CLASS name is className (xdotool search).
    std::vector<std::string> visibleWindows(const std::string& className) const;
    /// Polls screenshots until the pixel at (x, y) satisfies test, or timeoutMs passes.
    bool waitForPixel(int x, int y, const std::function<bool(const QColor&)>& test, int timeoutMs) const;
    /// The window manager's name, for messages.
    static const char* name(WindowManager manager);
    /// Ends the X server (and so every connection to it), as a crash of the server would.
    void endServer();
    /// Polls until predicate holds or timeoutMs passes.
    static bool waitFor(const std::function<bool()>& predicate, int timeoutMs);

private:
    bool startWindowManager();

    Options settings;
    std::string displayName;
    bool started = false;
    std::unique_ptr<BackgroundProcess> server;
    std::unique_ptr<BackgroundProcess> bus;
    std::string busAddress;
    std::string home;
    std::unique_ptr<BackgroundProcess> windowManager;
    std::unique_ptr<BackgroundProcess> compositor;
};
