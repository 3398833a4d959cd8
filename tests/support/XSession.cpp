// XSession: Xvfb started with -displayfd so the display number is known the moment the server
// is ready; openbox waited for through its _NET_SUPPORTING_WM_CHECK property and a first window
// it manages.
#include "support/XSession.h"

#include "x11/X11WindowServer.h"

#include <QByteArray>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// Starts Xvfb and reads the display number it writes to the pipe once it accepts clients.
std::string startServer(const XSession::Options& o, std::unique_ptr<BackgroundProcess>& server)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
    // The write end must survive exec: clear close-on-exec on it only.
    fcntl(fds[1], F_SETFD, 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> arguments{
        "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    arguments.insert(arguments.end(), o.serverArguments.begin(), o.serverArguments.end());
    server = std::make_unique<BackgroundProcess>("Xvfb", arguments);
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 100) > 0) {
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

} // namespace

XSession::XSession(Options options) : settings(std::move(options))
{
    displayName = startServer(settings, server);
    if (displayName.empty())
        return;
    for (const std::string& monitor : settings.monitors) {
        std::vector<std::string> arguments{"--setmonitor"};
        size_t start = 0;
        while (start < monitor.size()) {
            const size_t space = monitor.find(' ', start);
            arguments.push_back(monitor.substr(start, space - start));
            start = space == std::string::npos ? monitor.size() : space + 1;
        }
        if (tool("xrandr", arguments).exitCode != 0)
            return;
    }
    if (settings.windowManager) {
        if (!startWindowManager())
            return;
        const bool ready = waitFor(
            [this] {
                return tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                       std::string::npos;
            },
            30000);
        if (!ready)
            return;
        // The property comes up before openbox manages windows, and a window mapped in between
        // may stay unmanaged for good: a first window that gets listed, and goes again, shows it
        // is done. A probe that is never listed is replaced by a new one.
        X11WindowServer windows(displayName);
        const auto listed = [&] {
            return !windows.windowList().value_or(std::vector<WindowListEntry>{}).empty();
        };
        bool managed = false;
        for (int attempt = 0; attempt < 5 && !managed; ++attempt) {
            BackgroundProcess probe("/usr/bin/xlogo", {"-geometry", "16x16+0+0"}, this->options());
            managed = waitFor(listed, 3000);
            probe.stop();
        }
        if (!managed || !waitFor([&] { return !listed(); }, 15000))
            return;
    }
    if (settings.compositor) {
        compositor = std::make_unique<BackgroundProcess>(
            "picom", std::vector<std::string>{"--backend", "xrender", "--config", "/dev/null"},
            this->options());
        X11WindowServer windows(displayName);
        if (!waitFor([&] { return windows.compositingManagerRunning(); }, 15000))
            return;
    }
    started = true;
}

const char* XSession::name(WindowManager manager)
{
    switch (manager) {
    case WindowManager::openbox:
        return "openbox";
    case WindowManager::xfwm4:
        return "xfwm4";
    case WindowManager::mutter:
        return "mutter";
    case WindowManager::kwin:
        return "kwin";
    }
    return "?";
}

bool XSession::startWindowManager()
{
    if (settings.manager == WindowManager::openbox) {
        windowManager = std::make_unique<BackgroundProcess>("openbox", std::vector<std::string>{}, options());
        return true;
    }
    // A home and a bus of the session's own: the desktop's window managers keep settings and
    // talk to their desktop over the session bus, and must find neither the user's nor another
    // test's.
    char pattern[] = "/tmp/xsession-home-XXXXXX";
    if (!::mkdtemp(pattern))
        return false;
    home = pattern;
    for (const char* folder : {"/config", "/cache", "/data", "/runtime"})
        ::mkdir((home + folder).c_str(), 0700);
    const std::string socket = home + "/runtime/bus";
    busAddress = "unix:path=" + socket;
    bus = std::make_unique<BackgroundProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--address=" + busAddress});
    if (!waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, 10000))
        return false;

    ProcessOptions o = options();
    o.env.insert(o.env.end(), {{"HOME", home},
                               {"XDG_CONFIG_HOME", home + "/config"},
                               {"XDG_CACHE_HOME", home + "/cache"},
                               {"XDG_DATA_HOME", home + "/data"},
                               {"XDG_RUNTIME_DIR", home + "/runtime"},
                               {"XDG_CURRENT_DESKTOP", ""},
                               {"SESSION_MANAGER", ""}});
    o.unset.push_back("AT_SPI_BUS_ADDRESS");
    switch (settings.manager) {
    case WindowManager::xfwm4:
        windowManager = std::make_unique<BackgroundProcess>(
            "/usr/bin/xfwm4", std::vector<std::string>{"--compositor=on", "--replace"}, o);
        break;
    case WindowManager::mutter:
        windowManager = std::make_unique<BackgroundProcess>(
            "/usr/bin/mutter", std::vector<std::string>{"--x11", "--replace"}, o);
        break;
    case WindowManager::kwin:
        windowManager = std::make_unique<BackgroundProcess>("/usr/bin/kwin_x11",
                                                            std::vector<std::string>{"--replace"}, o);
        break;
    case WindowManager::openbox:
        break;
    }
    return true;
}

XSession::~XSession()
{
    if (compositor)
        compositor->stop();
    if (windowManager)
        windowManager->stop();
    if (server)
        server->stop();
    if (bus)
        bus->stop();
    if (!home.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
}

void XSession::endServer()
{
    if (compositor)
        compositor->stop();
    if (windowManager)
        windowManager->stop();
    if (server)
        server->stop();
}

ProcessOptions XSession::options() const
{
    ProcessOptions o;
    o.env = {{"DISPLAY", displayName}};
    if (!busAddress.empty())
        o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", busAddress);
    o.unset = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR"};
    return o;
}

ProcessResult XSession::tool(const std::string& program, const std::vector<std::string>& arguments) const
{
    std::string path = "/usr/bin/" + program;
    ProcessOptions o = options();
    o.timeoutMs = 20000;
    return runProcess(path, arguments, o);
}

void XSession::xdotool(const std::vector<std::string>& arguments) const
{
    tool("xdotool", arguments);
}

QImage XSession::screenshot() const
{
    const ProcessResult r = tool("import", {"-silent", "-window", "root", "png:-"});
    QImage image;
    image.loadFromData(QByteArray::fromStdString(r.out), "PNG");
    return image;
}

std::vector<std::string> XSession::visibleWindows(const std::string& className) const
{
    const ProcessResult r = tool("xdotool", {"search", "--onlyvisible", "--classname", className});
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        if (end > start)
            ids.push_back(r.out.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return ids;
}

bool XSession::waitForPixel(int x, int y, const std::function<bool(const QColor&)>& test, int timeoutMs) const
{
    return waitFor(
        [&] {
            const QImage image = screenshot();
            return image.valid(x, y) && test(image.pixelColor(x, y));
        },
        timeoutMs);
}

bool XSession::waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return pollUntil(predicate, timeoutMs);
}
