// WaylandSession: sway on wlroots' headless backend with its pixman renderer and no input
// devices. Sway refuses to run as root, so a root test starts it as an unprivileged user
// (setpriv) in a runtime folder that user owns; clients reach it through the socket's absolute
// path and keep a runtime folder of their own. The outputs are written into sway's
// configuration (applied as each appears) and created with swaymsg create_output; the session is
// ready once sway reports every one as asked.
#include "support/WaylandSession.h"

#include "support/LineProcess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

/// Sway refuses to run as root: a root test runs it as nobody.
constexpr uid_t swayUser = 65534;
constexpr gid_t swayGroup = 65534;

bool executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

QJsonArray jsonArray(const ProcessResult& r)
{
    if (r.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
}

/// "2", "1.5": what swaymsg takes as a scale.
std::string number(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

/// The node of sway's tree whose name is title, depth first.
std::optional<QRect> findWindow(const QJsonObject& node, const QString& title)
{
    if ((node.contains(QLatin1String("app_id")) || node.contains(QLatin1String("pid"))) &&
        node.value(QLatin1String("name")).toString() == title) {
        const QJsonObject r = node.value(QLatin1String("rect")).toObject();
        return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                     r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (const auto found = findWindow(child.toObject(), title))
                return found;
    return std::nullopt;
}

} // namespace

bool WaylandSession::available()
{
    return executable("/usr/bin/sway") && executable("/usr/bin/swaymsg") && executable("/usr/bin/grim") &&
           executable("/usr/bin/wtype");
}

std::string WaylandSession::outputName(size_t index)
{
    return "HEADLESS-" + std::to_string(index + 1);
}

WaylandSession::WaylandSession(Options options) : settings(std::move(options))
{
    started = start();
}

bool WaylandSession::start()
{
    if (settings.outputs.empty()) {
        why = "no outputs asked for";
        return false;
    }
    char pattern[] = "/tmp/wlsession-XXXXXX";
    if (!::mkdtemp(pattern)) {
        why = "no session folder";
        return false;
    }
    base = pattern;
    // sway's user must reach its own folder and the configuration through this one.
    ::chmod(base.c_str(), 0711);
    swayRuntime = base + "/sway";
    clientRuntime = base + "/client";
    ::mkdir(swayRuntime.c_str(), 0700);
    ::mkdir(clientRuntime.c_str(), 0700);
    if (::geteuid() == 0 && ::chown(swayRuntime.c_str(), swayUser, swayGroup) != 0) {
        why = "cannot hand " + swayRuntime + " to sway's user";
        return false;
    }
    return startCompositor() && configureOutputs() && startKeyboard() && startPointer();
}

bool WaylandSession::startCompositor()
{
    // No borders, so a window's content starts at its rectangle; focus moves only with clicks and
    // commands; no X server. Each output is set here so that it is configured the moment it
    // appears.
    std::ostringstream config;
    config << "xwayland disable\n"
           << "default_border none\n"
           << "default_floating_border none\n"
           << "focus_follows_mouse no\n";
    for (size_t i = 0; i < settings.outputs.size(); ++i) {
        const Output& o = settings.outputs[i];
        config << "output " << outputName(i) << " mode " << o.width << 'x' << o.height << " position " << o.x
               << ' ' << o.y << " scale " << number(o.scale) << '\n';
    }
    const std::string configPath = base + "/sway.conf";
    {
        std::ofstream file(configPath);
        file << config.str();
    }
    ::chmod(configPath.c_str(), 0644);

    ipcPath = swayRuntime + "/ipc.sock";
    ProcessOptions o;
    o.env = {{"XDG_RUNTIME_DIR", swayRuntime},
             {"HOME", swayRuntime},
             {"XDG_CONFIG_HOME", swayRuntime + "/config"},
             {"SWAYSOCK", ipcPath},
             {"WLR_BACKENDS", "headless"},
             {"WLR_RENDERER", "pixman"},
             {"WLR_LIBINPUT_NO_DEVICES", "1"}};
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "I3SOCK"};
    std::vector<std::string> arguments{"-c", configPath};
    std::string program = "/usr/bin/sway";
    if (::geteuid() == 0) {
        arguments.insert(arguments.begin(),
                         {"--reuid=" + std::to_string(swayUser), "--regid=" + std::to_string(swayGroup),
                          "--clear-groups", "--", program});
        program = "/usr/bin/setpriv";
    }
    compositor = std::make_unique<LineProcess>(program, arguments, o, base + "/sway.log");

    // wlroots picks the first free wayland-N in sway's runtime folder.
    const bool listening = waitFor(
        [&] {
            if (!compositor->running())
                return true;
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(swayRuntime, ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && entry.is_socket(ignored))
                    socketPath = entry.path().string();
            }
            return !socketPath.empty() && swaymsg({"-t", "get_version"}).exitCode == 0;
        },
        20000);
    if (!listening || !compositor->running()) {
        why = "sway did not start";
        return false;
    }
    return true;
}

bool WaylandSession::configureOutputs()
{
    for (size_t i = 1; i < settings.outputs.size(); ++i) {
        if (swaymsg({"create_output"}).exitCode != 0) {
            why = "swaymsg create_output failed";
            return false;
        }
    }
    const auto asked = [&] {
        const std::vector<OutputState> states = outputs();
        if (states.size() != settings.outputs.size())
            return false;
        for (size_t i = 0; i < states.size(); ++i) {
            const Output& o = settings.outputs[i];
            const OutputState& s = states[i];
            const QRect logical(o.x, o.y, static_cast<int>(std::lround(o.width / o.scale)),
                                static_cast<int>(std::lround(o.height / o.scale)));
            if (s.name != outputName(i) || !s.active || s.mode != QSize(o.width, o.height) ||
                std::abs(s.scale - o.scale) > 1e-6 || s.rect != logical)
                return false;
        }
        return true;
    };
    if (!waitFor(asked, 15000)) {
        why = "the outputs did not come up as asked";
        return false;
    }
    return true;
}

bool WaylandSession::startKeyboard()
{
    // A Wayland client binds a keyboard when the seat first has one; keys sent before that are
    // lost, as is the first key of every wtype while no other keyboard exists. One wtype that
    // only waits (an hour, in milliseconds) keeps a keyboard on the seat for the whole session.
    keyboard = std::make_unique<BackgroundProcess>("/usr/bin/wtype",
                                                   std::vector<std::string>{"-s", "3600000"}, options());
    const bool present = waitFor(
        [&] {
            for (const QJsonValue input : jsonArray(swaymsg({"-t", "get_inputs"})))
                if (input.toObject().value(QLatin1String("type")).toString() == QLatin1String("keyboard"))
                    return true;
            return false;
        },
        10000);
    if (!present) {
        why = "wtype's keyboard did not appear on the seat";
        return false;
    }
    return true;
}

bool WaylandSession::startPointer()
{
    pointer = std::make_unique<LineProcess>(MIRROWEN_WLPOINTER_BIN, std::vector<std::string>{}, options(),
                                            base + "/pointer.log");
    if (pointer->readLine(10000) != "ready") {
        why = "the virtual pointer did not start: " + readText(base + "/pointer.log");
        return false;
    }
    // The pointer crosses every output once (an output it had never been on was seen to go
    // without redraws), then rests at the first one's top-left corner, a known place.
    for (size_t i = 0; i < settings.outputs.size(); ++i) {
        const Output& o = settings.outputs[i];
        const int x = o.x + static_cast<int>(o.width / o.scale / 2);
        const int y = o.y + static_cast<int>(o.height / o.scale / 2);
        if (!pointerMove(x, y)) {
            why = "the virtual pointer does not move";
            return false;
        }
    }
    if (!pointerMove(settings.outputs.front().x, settings.outputs.front().y)) {
        why = "the virtual pointer does not move";
        return false;
    }
    return true;
}

void WaylandSession::killCompositor()
{
    if (compositor)
        compositor->killOutright();
}

WaylandSession::~WaylandSession()
{
    if (pointer)
        pointer->send("quit");
    pointer.reset();
    keyboard.reset();
    compositor.reset();
    if (!base.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
}

std::string WaylandSession::failure() const
{
    std::string log = base.empty() ? std::string() : readText(base + "/sway.log");
    if (log.size() > 2000)
        log = "…" + log.substr(log.size() - 2000);
    return why + (log.empty() ? "" : "\nsway's log:\n" + log);
}

ProcessOptions WaylandSession::options() const
{
    ProcessOptions o;
    o.env = {{"WAYLAND_DISPLAY", socketPath},
             {"XDG_RUNTIME_DIR", clientRuntime},
             {"SWAYSOCK", ipcPath},
             {"QT_QPA_PLATFORM", "wayland"},
             {"GALLIUM_DRIVER", softpipeForPrograms}};
    o.unset = {"DISPLAY",
               "WAYLAND_SOCKET",
               "QT_SCREEN_SCALE_FACTORS",
               "QT_SCALE_FACTOR",
               "QT_ENABLE_HIGHDPI_SCALING",
               "QT_WAYLAND_SHELL_INTEGRATION"};
    return o;
}

ProcessResult WaylandSession::tool(const std::string& program,
                                   const std::vector<std::string>& arguments) const
{
    ProcessOptions o = options();
    o.timeoutMs = 20000;
    return runProcess("/usr/bin/" + program, arguments, o);
}

ProcessResult WaylandSession::swaymsg(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all{"-s", ipcPath};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return tool("swaymsg", all);
}

std::vector<WaylandSession::OutputState> WaylandSession::outputs() const
{
    std::vector<OutputState> states;
    for (const QJsonValue value : jsonArray(swaymsg({"-r", "-t", "get_outputs"}))) {
        const QJsonObject o = value.toObject();
        const QJsonObject r = o.value(QLatin1String("rect")).toObject();
        const QJsonObject mode = o.value(QLatin1String("current_mode")).toObject();
        states.push_back(
            {o.value(QLatin1String("name")).toString().toStdString(),
             QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                   r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt()),
             QSize(mode.value(QLatin1String("width")).toInt(), mode.value(QLatin1String("height")).toInt()),
             o.value(QLatin1String("scale")).toDouble(), o.value(QLatin1String("active")).toBool()});
    }
    return states;
}

std::optional<QRect> WaylandSession::windowRect(const std::string& title) const
{
    const ProcessResult r = swaymsg({"-r", "-t", "get_tree"});
    if (r.exitCode != 0)
        return std::nullopt;
    return findWindow(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object(),
                      QString::fromStdString(title));
}

QImage WaylandSession::screenshot(const std::string& output) const
{
    std::vector<std::string> arguments;
    if (!output.empty())
        arguments = {"-o", output};
    arguments.push_back("-");
    const ProcessResult r = tool("grim", arguments);
    QImage image;
    if (r.exitCode == 0)
        image.loadFromData(QByteArray::fromStdString(r.out), "PNG");
    return image;
}

bool WaylandSession::pointerCommand(const std::string& line)
{
    return pointer && pointer->send(line) && pointer->readLine(10000) == "ok";
}

bool WaylandSession::pointerMove(int x, int y)
{
    return pointerCommand("move " + std::to_string(x) + " " + std::to_string(y));
}

bool WaylandSession::pointerButton(Button action, Which which)
{
    return pointerCommand(std::string(action == Button::press ? "down" : "up") +
                          (which == Which::right ? " right" : ""));
}

bool WaylandSession::pointerWheel(int notches)
{
    for (int i = 0; i < std::abs(notches); ++i)
        if (!pointerCommand(std::string("wheel ") + (notches > 0 ? "1" : "-1")))
            return false;
    return true;
}

bool WaylandSession::pointerDrag(QPoint from, QPoint to, int steps)
{
    if (!pointerMove(from.x(), from.y()) || !pointerButton(Button::press))
        return false;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        if (!pointerMove(at.x(), at.y()))
            return false;
    }
    return pointerButton(Button::release);
}

bool WaylandSession::type(const std::string& text)
{
    return tool("wtype", {"--", text}).exitCode == 0;
}

bool WaylandSession::key(const std::string& name)
{
    return tool("wtype", {"-k", name}).exitCode == 0;
}

bool WaylandSession::key(const std::string& name, const std::vector<std::string>& modifiers)
{
    std::vector<std::string> arguments;
    for (const std::string& modifier : modifiers) {
        arguments.push_back("-M");
        arguments.push_back(modifier);
    }
    arguments.push_back("-k");
    arguments.push_back(name);
    for (const std::string& modifier : modifiers) {
        arguments.push_back("-m");
        arguments.push_back(modifier);
    }
    return tool("wtype", arguments).exitCode == 0;
}

bool WaylandSession::waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return pollUntil(predicate, timeoutMs);
}
