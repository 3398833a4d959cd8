// GnomeSession: everything runs as the test's own user with XDG_RUNTIME_DIR, HOME and both bus
// addresses of the session's folder; the session bus activates the installed services (dconf, the
// portal and its GNOME backend, the permission store, the shell's helpers) with that environment.
// Settings are written through gsettings before the shell starts, so that it starts with them;
// the monitors are then set with ApplyMonitorsConfig (temporary), once GetCurrentState gives its
// serial.
#include "support/GnomeSession.h"

#include "support/FileBytes.h"
#include "support/LineProcess.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char* shellProgram = "/usr/bin/gnome-shell";

std::string busConfig(const std::string& type, const std::string& socket, bool services)
{
    return "<busconfig><type>" + type + "</type><listen>unix:path=" + socket + "</listen>" +
           (services ? "<standard_session_servicedirs/>" : "") +
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

std::string number(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    std::string s = text.str();
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

} // namespace

bool GnomeSession::xwaylandAvailable()
{
    return ::access("/usr/bin/Xwayland", X_OK) == 0;
}

bool GnomeSession::available()
{
    for (const char* program : {shellProgram, "/usr/bin/gjs", "/usr/bin/pipewire", "/usr/bin/wireplumber",
                                "/usr/bin/dbus-daemon", "/usr/bin/gdbus", "/usr/bin/gsettings",
                                "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome"})
        if (::access(program, X_OK) != 0)
            return false;
    return true;
}

GnomeSession::GnomeSession(Options options) : settings(std::move(options))
{
    started = start();
}

bool GnomeSession::start()
{
    if (settings.monitors.empty()) {
        why = "no monitors asked for";
        return false;
    }
    char pattern[] = "/tmp/gnomesession-XXXXXX";
    if (!::mkdtemp(pattern)) {
        why = "no session folder";
        return false;
    }
    base = pattern;
    for (const char* dir : {"runtime", "home/config", "home/data", "home/cache"})
        std::filesystem::create_directories(path(dir));
    std::filesystem::permissions(path("runtime"), std::filesystem::perms::owner_all);
    return startBuses() && configure() && startShell() && applyMonitors() && startHands();
}

ProcessOptions GnomeSession::daemonEnvironment() const
{
    ProcessOptions o;
    o.env = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path("system-bus")},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("bus")},
             {"XDG_RUNTIME_DIR", path("runtime")},
             {"HOME", path("home")},
             {"XDG_CONFIG_HOME", path("home/config")},
             {"XDG_DATA_HOME", path("home/data")},
             {"XDG_CACHE_HOME", path("home/cache")},
             {"XDG_CURRENT_DESKTOP", "GNOME"},
             {"XDG_SESSION_TYPE", "wayland"},
             {"XDG_SESSION_DESKTOP", "gnome"},
             {"NO_AT_BRIDGE", "1"},
             {"GSETTINGS_BACKEND", "dconf"}};
    o.unset = {"DISPLAY",         "WAYLAND_DISPLAY",  "WAYLAND_SOCKET",
               "SWAYSOCK",        "QT_QPA_PLATFORM",  "AT_SPI_BUS_ADDRESS",
               "PIPEWIRE_REMOTE", "MIRROWEN_DESKTOP", "MIRROWEN_WAYLAND_PIXELS"};
    // The shell draws with Mesa's default, whatever the programs under test are given.
    o.unset.emplace_back("GALLIUM_DRIVER");
    o.timeoutMs = 15000;
    return o;
}

bool GnomeSession::startBuses()
{
    writeFile(path("system.conf"), busConfig("system", path("system-bus"), false));
    writeFile(path("session.conf"), busConfig("session", path("bus"), true));
    const ProcessOptions o = daemonEnvironment();
    systemBus = std::make_unique<LineProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--nofork", "--config-file=" + path("system.conf")},
        o, path("system-bus.log"));
    sessionBus = std::make_unique<LineProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--nofork", "--config-file=" + path("session.conf")},
        o, path("bus.log"));
    if (!waitFor(
            [&] {
                return std::filesystem::is_socket(path("bus")) &&
                       std::filesystem::is_socket(path("system-bus"));
            },
            10000)) {
        why = "the buses did not start";
        return false;
    }
    pipewire = std::make_unique<LineProcess>("/usr/bin/pipewire", std::vector<std::string>{}, o,
                                             path("pipewire.log"));
    if (!waitFor([&] { return std::filesystem::is_socket(path("runtime/pipewire-0")); }, 10000)) {
        why = "PipeWire did not start";
        return false;
    }
    wireplumber = std::make_unique<LineProcess>("/usr/bin/wireplumber", std::vector<std::string>{}, o,
                                                path("wireplumber.log"));
    return true;
}

bool GnomeSession::configure()
{
    const std::string colour = settings.background.name().toStdString();
    std::vector<std::vector<std::string>> keys{
        {"org.gnome.desktop.interface", "enable-hot-corners", "false"},
        {"org.gnome.desktop.interface", "enable-animations", "false"},
        {"org.gnome.mutter", "experimental-features",
         settings.layout == Layout::logical ? "['scale-monitor-framebuffer']" : "[]"},
    };
    if (!settings.wallpaper) {
        keys.push_back({"org.gnome.desktop.background", "picture-options", "none"});
        keys.push_back({"org.gnome.desktop.background", "color-shading-type", "solid"});
        keys.push_back({"org.gnome.desktop.background", "primary-color", colour});
    }
    for (const auto& key : keys) {
        const ProcessResult set =
            runProcess("/usr/bin/gsettings", {"set", key[0], key[1], key[2]}, daemonEnvironment());
        if (set.exitCode != 0) {
            why = "gsettings set " + key[0] + " " + key[1] + " failed: " + set.err;
            return false;
        }
    }
    return true;
}

bool GnomeSession::startShell()
{
    std::vector<std::string> arguments{"--headless", "--wayland", "--wayland-display", "wayland-gnome"};
    if (!settings.xwayland)
        arguments.push_back("--no-x11");
    for (const Monitor& monitor : settings.monitors) {
        arguments.push_back("--virtual-monitor");
        arguments.push_back(std::to_string(monitor.mode.width()) + "x" +
                            std::to_string(monitor.mode.height()));
    }
    shell = std::make_unique<LineProcess>(shellProgram, arguments, daemonEnvironment(), path("shell.log"));
    const bool up = waitFor(
        [&] {
            return !shell->running() ||
                   readFile(path("shell.log")).find("GNOME Shell started") != std::string::npos;
        },
        60000);
    if (!up || !shell->running()) {
        why = "gnome-shell did not start";
        return false;
    }
    int code = 0;
    std::string activation = "{'WAYLAND_DISPLAY': 'wayland-gnome'";
    if (settings.xwayland) {
        // "Using public X11 display :N, (using :M for managed services)"; the authority file mutter
        // writes into the runtime folder.
        const std::string log = readFile(path("shell.log"));
        const std::string marker = "Using public X11 display ";
        const std::size_t at = log.find(marker);
        if (at != std::string::npos)
            xDisplay = log.substr(at + marker.size(), log.find(',', at) - at - marker.size());
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path("runtime"), ignored))
            if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
                xAuthority = entry.path().string();
        if (xDisplay.empty() || xAuthority.empty()) {
            why = "the shell named no Xwayland display";
            return false;
        }
        activation += ", 'DISPLAY': '" + xDisplay + "', 'XAUTHORITY': '" + xAuthority + "'";
    }
    activation += "}";
    // What the bus starts from now on (the portal's GTK backend) finds the shell, as a GNOME
    // session manager would tell it.
    gdbus({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
           "--method", "org.freedesktop.DBus.UpdateActivationEnvironment", activation},
          &code);
    if (code != 0) {
        why = "the session bus did not take WAYLAND_DISPLAY";
        return false;
    }
    gdbus({"call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method",
           "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"},
          &code);
    if (code != 0) {
        why = "the overview did not close";
        return false;
    }
    if (settings.permission != Permission::unasked) {
        gdbus({"call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore", "--object-path",
               "/org/freedesktop/impl/portal/PermissionStore", "--method",
               "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true",
               "screenshot", "", settings.permission == Permission::granted ? "['yes']" : "['no']"},
              &code);
        if (code != 0) {
            why = "the permission store did not take the screenshot permission";
            return false;
        }
    }
    return true;
}

std::string GnomeSession::gdbus(const std::vector<std::string>& arguments, int* exitCode) const
{
    const ProcessResult r = runProcess("/usr/bin/gdbus", arguments, daemonEnvironment());
    if (exitCode)
        *exitCode = r.exitCode;
    return r.out + r.err;
}

QRect GnomeSession::stageRect(size_t index) const
{
    int x = 0;
    for (size_t i = 0; i <= index && i < settings.monitors.size(); ++i) {
        const Monitor& m = settings.monitors[i];
        const double divisor = settings.layout == Layout::logical ? m.scale : 1;
        const QSize size(int(std::lround(m.mode.width() / divisor)),
                         int(std::lround(m.mode.height() / divisor)));
        if (i == index)
            return QRect(QPoint(x, 0), size);
        x += size.width();
    }
    return {};
}

double GnomeSession::stageDensity() const
{
    if (settings.layout == Layout::physical)
        return 1;
    double most = 1;
    for (const Monitor& m : settings.monitors)
        most = std::max(most, m.scale);
    return most;
}

QRect GnomeSession::pictureRect(size_t index) const
{
    const QRect r = stageRect(index);
    const double d = stageDensity();
    return QRect(int(std::lround(r.x() * d)), int(std::lround(r.y() * d)), int(std::lround(r.width() * d)),
                 int(std::lround(r.height() * d)));
}

bool GnomeSession::applyMonitors()
{
    const bool allOne = std::all_of(settings.monitors.begin(), settings.monitors.end(),
                                    [](const Monitor& m) { return m.scale == 1; });
    if (allOne && settings.monitors.size() == 1)
        return true;
    std::string layout = "[";
    for (size_t i = 0; i < settings.monitors.size(); ++i) {
        const Monitor& m = settings.monitors[i];
        const QRect place = stageRect(i);
        const std::string mode =
            std::to_string(m.mode.width()) + "x" + std::to_string(m.mode.height()) + "@60.000";
        layout += (i ? "," : "") + std::string("(") + std::to_string(place.x()) + "," +
                  std::to_string(place.y()) + "," + number(m.scale) + ",uint32 0," +
                  (i == 0 ? "true" : "false") + ",[('Meta-" + std::to_string(i) + "','" + mode +
                  "',@a{sv} {})])";
    }
    layout += "]";
    const std::string state = gdbus({"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                                     "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                                     "org.gnome.Mutter.DisplayConfig.GetCurrentState"});
    const std::string prefix = "(uint32 ";
    if (state.rfind(prefix, 0) != 0) {
        why = "GetCurrentState gave no serial: " + state;
        return false;
    }
    const std::string serial = state.substr(prefix.size(), state.find(',') - prefix.size());
    int code = 0;
    const std::string answer =
        gdbus({"call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig", "--object-path",
               "/org/gnome/Mutter/DisplayConfig", "--method",
               "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", serial, "1", layout, "@a{sv} {}"},
              &code);
    if (code != 0) {
        why = "mutter did not take the monitors " + layout + ": " + answer;
        return false;
    }
    return true;
}

bool GnomeSession::startHands()
{
    hands = std::make_unique<LineProcess>("/usr/bin/gjs", std::vector<std::string>{MIRROWEN_GNOME_HANDS_JS},
                                          daemonEnvironment(), path("hands.log"));
    if (hands->readLine(15000) != "ready") {
        why = "the test's helper (gjs) did not start: " + readFile(path("hands.log"));
        return false;
    }
    // The shell is drawn once it has painted a frame of the new layout.
    return waitFor([&] { return !screenshot().isNull(); }, 10000);
}

QImage GnomeSession::screenshot()
{
    if (!hands)
        return {};
    const std::string file = path("shot-" + std::to_string(++shots) + ".png");
    if (!hands->send("shot " + file) || hands->readLine(15000) != "ok")
        return {};
    QImage image(QString::fromStdString(file));
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return image.convertToFormat(QImage::Format_RGB32);
}

bool GnomeSession::key(unsigned keysym)
{
    return hands && hands->send("key " + std::to_string(keysym)) && hands->readLine(10000) == "ok";
}

bool GnomeSession::pointerMove(QPoint stage)
{
    return hands && hands->send("move " + std::to_string(stage.x()) + " " + std::to_string(stage.y())) &&
           hands->readLine(10000) == "ok";
}

bool GnomeSession::pointerButton(bool pressed)
{
    return hands && hands->send(pressed ? "button 1" : "button 0") && hands->readLine(10000) == "ok";
}

bool GnomeSession::pointerDrag(QPoint from, QPoint to, int steps)
{
    if (!pointerMove(from) || !pointerButton(true))
        return false;
    for (int i = 1; i <= steps; ++i)
        if (!pointerMove(from + (to - from) * i / steps))
            return false;
    return pointerButton(false);
}

ProcessOptions GnomeSession::options() const
{
    ProcessOptions o = daemonEnvironment();
    // Absolute: the programs get runtime folders of their own.
    o.env.emplace_back("WAYLAND_DISPLAY", path("runtime/wayland-gnome"));
    o.env.emplace_back("PIPEWIRE_REMOTE", path("runtime/pipewire-0"));
    o.env.emplace_back("GALLIUM_DRIVER", softpipeForPrograms);
    o.unset = {"DISPLAY",
               "WAYLAND_SOCKET",
               "SWAYSOCK",
               "QT_SCREEN_SCALE_FACTORS",
               "QT_SCALE_FACTOR",
               "QT_ENABLE_HIGHDPI_SCALING",
               "QT_WAYLAND_SHELL_INTEGRATION",
               "QT_QPA_PLATFORM",
               "MIRROWEN_WAYLAND_LAYOUT"};
    if (!xDisplay.empty()) {
        std::erase(o.unset, std::string("DISPLAY"));
        o.env.emplace_back("DISPLAY", xDisplay);
        o.env.emplace_back("XAUTHORITY", xAuthority);
    }
    // Empty, as unset, but a test may still set them after these.
    o.env.emplace_back("MIRROWEN_DESKTOP", "");
    o.env.emplace_back("MIRROWEN_WAYLAND_PIXELS", "");
    o.timeoutMs = 60000;
    return o;
}

std::vector<int> GnomeSession::sessionProcesses() const
{
    const std::string marker = "XDG_RUNTIME_DIR=" + path("runtime") + '\0';
    return processesWhere([&](const std::string& folder) {
        return readFile(folder + "/environ").find(marker) != std::string::npos;
    });
}

int GnomeSession::shellPid() const
{
    const std::string marker = "XDG_RUNTIME_DIR=" + path("runtime") + '\0';
    const std::vector<int> found = processesWhere([&](const std::string& folder) {
        return readFile(folder + "/comm").rfind("gnome-shell", 0) == 0 &&
               readFile(folder + "/environ").find(marker) != std::string::npos;
    });
    return found.empty() ? -1 : found.front();
}

GnomeSession::~GnomeSession()
{
    if (hands)
        hands->send("quit");
    hands.reset();
    shell.reset();
    wireplumber.reset();
    pipewire.reset();
    sessionBus.reset();
    systemBus.reset();
    // What the bus started (the portal, dconf, the shell's helpers) ends with it or is ended here.
    waitFor([&] { return sessionProcesses().empty(); }, 5000);
    for (const int pid : sessionProcesses())
        ::kill(pid, SIGKILL);
    if (!base.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
}

std::string GnomeSession::failure() const
{
    const auto tail = [&](const std::string& name) {
        std::string log = base.empty() ? std::string() : readFile(path(name));
        return log.size() > 2000 ? "…" + log.substr(log.size() - 2000) : log;
    };
    return why + "\ngnome-shell's log:\n" + tail("shell.log") + "\nthe session bus's log:\n" +
           tail("bus.log");
}

bool GnomeSession::waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return pollUntil(predicate, timeoutMs);
}
