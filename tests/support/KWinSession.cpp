// KWinSession: kwin_wayland --virtual, compositing with OpenGL in software (Mesa's llvmpipe):
// its screenshot interface exists only with OpenGL compositing. Debian installs kwin_wayland with
// a file capability (CAP_SYS_RESOURCE) that a container's bounding set may lack, and then the
// kernel refuses to run it at all: the session runs a plain copy, which still has to be named
// kwin_wayland (KWin's built-in Qt platform plugin loads only in a program of that name). KWin
// runs as the test's own user, since it reads /proc/PID/exe of every program that asks it for a
// screenshot or for fake input and grants either only when a desktop entry of its XDG_DATA_HOME
// has that path as its Exec and asks for the interface. Window rules (kwinrulesrc) place the
// test's windows; kscreen-doctor, through a kscreen backend launcher of the session's own, sets
// the outputs' scales and places.
#include "support/KWinSession.h"

#include "support/FileBytes.h"
#include "support/LineProcess.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* installedKWin = "/usr/bin/kwin_wayland";
constexpr const char* kscreenDoctor = "/usr/bin/kscreen-doctor";

bool executable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// kscreen's backend launcher, which kscreen-doctor asks over the bus to apply a configuration.
std::string kscreenLauncher()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ignored)) {
        const std::string candidate = entry.path().string() + "/libexec/kf5/kscreen_backend_launcher";
        if (executable(candidate))
            return candidate;
    }
    return {};
}

/// A desktop entry's Exec for a program path: quoted where it has a space (as desktop entries
/// quote their arguments; test paths have no quotes or backslashes).
std::string execOf(const std::string& program)
{
    return program.find(' ') == std::string::npos ? program : '"' + program + '"';
}

/// Reads fd until its writer closes it or timeoutMs passes.
std::string readAll(int fd, int timeoutMs)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0)
            return bytes;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return bytes;
        bytes.append(chunk, std::size_t(got));
    }
}

} // namespace

bool KWinSession::available()
{
    return executable(installedKWin) && executable("/usr/bin/dbus-daemon") && executable(kscreenDoctor) &&
           !kscreenLauncher().empty();
}

std::string KWinSession::ownProgram()
{
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

std::string KWinSession::outputName(size_t index)
{
    return "Virtual-" + std::to_string(index);
}

KWinSession::KWinSession(Options options) : settings(std::move(options))
{
    started = start();
}

bool KWinSession::start()
{
    if (settings.scales.empty()) {
        why = "no outputs asked for";
        return false;
    }
    char pattern[] = "/tmp/kwinsession-XXXXXX";
    if (!::mkdtemp(pattern)) {
        why = "no session folder";
        return false;
    }
    base = pattern;
    busName = "kwinsession" + base;
    return writeFiles() && startBus() && startCompositor() && setScales() && startInput();
}

bool KWinSession::writeFiles()
{
    for (const char* dir : {"kwin", "client", "home", "config", "data/applications", "cache", "bin"})
        std::filesystem::create_directories(path(dir));
    for (const char* runtime : {"kwin", "client"})
        std::filesystem::permissions(path(runtime), std::filesystem::perms::owner_all);
    std::error_code copied;
    std::filesystem::copy_file(installedKWin, path("bin/kwin_wayland"), copied);
    if (copied) {
        why = "cannot copy kwin_wayland: " + copied.message();
        return false;
    }
    ::chmod(path("bin/kwin_wayland").c_str(), 0755);

    // A bus that activates nothing: every service the session needs is started here.
    writeFile(path("bus.conf"),
              "<busconfig><type>session</type><listen>unix:path=" + path("bus") +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy>" +
                  std::string(settings.denyScripting
                                  ? "<policy context=\"mandatory\"><deny send_destination=\"org.kde.KWin\" "
                                    "send_interface=\"org.kde.kwin.Scripting\"/></policy>"
                                  : "") +
                  "</busconfig>\n");
    // No animations: a window is painted where it belongs from its first frame.
    writeFile(path("config/kdeglobals"), "[KDE]\nAnimationDurationFactor=0\n");
    writeFile(path("config/kwinrc"),
              "[Desktops]\nNumber=" + std::to_string(settings.desktops) + "\nRows=1\n");
    std::ostringstream rules;
    rules << "[General]\ncount=" << settings.windows.size() << "\nrules=";
    for (size_t i = 0; i < settings.windows.size(); ++i)
        rules << (i ? "," : "") << i + 1;
    rules << "\n";
    for (size_t i = 0; i < settings.windows.size(); ++i) {
        const Window& w = settings.windows[i];
        rules << "\n[" << i + 1 << "]\nDescription=" << w.title << "\ntitle=" << w.title << "\ntitlematch=1\n"
              << "position=" << w.rect.x() << ',' << w.rect.y() << "\npositionrule=2\n"
              << "size=" << w.rect.width() << ',' << w.rect.height() << "\nsizerule=2\n"
              << "noborder=true\nnoborderrule=2\n";
    }
    writeFile(path("config/kwinrulesrc"), rules.str());

    for (size_t i = 0; i < settings.screenshotPrograms.size(); ++i)
        writeFile(path("data/applications/mirrowen-test-screenshot-" + std::to_string(i) + ".desktop"),
                  "[Desktop Entry]\nType=Application\nName=Screenshot " + std::to_string(i) +
                      "\nNoDisplay=true\nExec=" + execOf(settings.screenshotPrograms[i]) +
                      "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
    for (const std::string& entry : settings.desktopEntries) {
        std::error_code failed;
        std::filesystem::copy_file(
            entry, std::filesystem::path(path("data/applications")) / std::filesystem::path(entry).filename(),
            failed);
        if (failed) {
            why = "cannot copy the desktop entry " + entry + ": " + failed.message();
            return false;
        }
    }
    writeFile(path("data/applications/mirrowen-test-input.desktop"),
              "[Desktop Entry]\nType=Application\nName=Fake input\nNoDisplay=true\nExec=" +
                  execOf(MIRROWEN_KWININPUT_BIN) + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    return true;
}

bool KWinSession::startBus()
{
    bus = std::make_unique<BackgroundProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--nofork", "--config-file=" + path("bus.conf")});
    if (!waitFor([&] { return std::filesystem::is_socket(path("bus")); }, 10000)) {
        why = "the session bus did not start";
        return false;
    }
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(busAddress()), QString::fromStdString(busName));
    if (!connection.isConnected()) {
        why = "cannot reach the session bus: " + connection.lastError().message().toStdString();
        return false;
    }
    return true;
}

std::string KWinSession::busAddress() const
{
    return "unix:path=" + path("bus");
}

ProcessOptions KWinSession::kwinEnvironment() const
{
    ProcessOptions o;
    o.env = {{"XDG_RUNTIME_DIR", path("kwin")},
             {"HOME", path("home")},
             {"XDG_CONFIG_HOME", path("config")},
             {"XDG_DATA_HOME", path("data")},
             {"XDG_CACHE_HOME", path("cache")},
             {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
             {"XDG_CONFIG_DIRS", "/etc/xdg"},
             {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
             {"KWIN_COMPOSE", "O2"},
             {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    o.unset = {"DISPLAY",
               "WAYLAND_DISPLAY",
               "WAYLAND_SOCKET",
               "XDG_SESSION_TYPE",
               "XDG_CURRENT_DESKTOP",
               "KDE_FULL_SESSION",
               "QT_QPA_PLATFORM",
               "QT_SCREEN_SCALE_FACTORS",
               "QT_SCALE_FACTOR",
               "QT_IM_MODULE",
               "SWAYSOCK",
               "I3SOCK"};
    return o;
}

bool KWinSession::startCompositor()
{
    const std::vector<std::string> arguments{"--virtual",
                                             "--socket",
                                             "wayland-kwin",
                                             "--width",
                                             std::to_string(settings.width),
                                             "--height",
                                             std::to_string(settings.height),
                                             "--output-count",
                                             std::to_string(settings.scales.size()),
                                             "--no-lockscreen",
                                             "--no-global-shortcuts",
                                             "--no-kactivities"};
    compositor = std::make_unique<LineProcess>(path("bin/kwin_wayland"), arguments, kwinEnvironment(),
                                               path("kwin.log"));
    socketPath = path("kwin/wayland-kwin");
    // Ready once the screenshot effect has put its interface on the bus.
    QDBusConnection connection(QString::fromStdString(busName));
    const bool listening = waitFor(
        [&] {
            if (!compositor->running())
                return true;
            if (!std::filesystem::exists(socketPath))
                return false;
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.kde.KWin.ScreenShot2") << QStringLiteral("Version");
            return connection.call(get, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
        },
        20000);
    if (!listening || !compositor->running()) {
        why = "kwin_wayland did not start, or offers no screenshot interface";
        return false;
    }
    return true;
}

QRect KWinSession::outputRect(size_t index) const
{
    int x = 0;
    for (size_t i = 0; i < index && i < settings.scales.size(); ++i)
        x += settings.width / settings.scales[i];
    const int scale = index < settings.scales.size() ? settings.scales[index] : 1;
    return QRect(x, 0, settings.width / scale, settings.height / scale);
}

bool KWinSession::setScales()
{
    if (std::all_of(settings.scales.begin(), settings.scales.end(), [](int s) { return s == 1; }))
        return true;
    // kscreen-doctor applies a configuration only through the launcher on the bus (in its own
    // process it quits before the configuration is sent).
    BackgroundProcess launcher(kscreenLauncher(), {}, options());
    std::vector<std::string> arguments;
    for (size_t i = 0; i < settings.scales.size(); ++i) {
        const QRect place = outputRect(i);
        arguments.push_back("output." + outputName(i) + ".scale." + std::to_string(settings.scales[i]));
        arguments.push_back("output." + outputName(i) + ".position." + std::to_string(place.x()) + "," +
                            std::to_string(place.y()));
    }
    ProcessOptions doctor = options();
    doctor.timeoutMs = 10000;
    const auto asked = [&] {
        const ProcessResult r = runProcess(kscreenDoctor, {"-j"}, doctor);
        const QJsonArray outputs = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                                       .object()
                                       .value(QLatin1String("outputs"))
                                       .toArray();
        if (r.exitCode != 0 || outputs.size() != int(settings.scales.size()))
            return false;
        for (const QJsonValue value : outputs) {
            const QJsonObject o = value.toObject();
            const std::string name = o.value(QLatin1String("name")).toString().toStdString();
            const QJsonObject pos = o.value(QLatin1String("pos")).toObject();
            size_t i = 0;
            while (i < settings.scales.size() && outputName(i) != name)
                ++i;
            if (i == settings.scales.size() ||
                o.value(QLatin1String("scale")).toDouble() != settings.scales[i] ||
                pos.value(QLatin1String("x")).toInt() != outputRect(i).x() ||
                pos.value(QLatin1String("y")).toInt() != outputRect(i).y())
                return false;
        }
        return true;
    };
    const bool applied = waitFor(
        [&] {
            if (asked())
                return true;
            runProcess(kscreenDoctor, arguments, doctor);
            return asked();
        },
        20000);
    if (!applied) {
        why = "kscreen-doctor did not set the outputs' scales: " +
              runProcess(kscreenDoctor, {"-o"}, doctor).out;
        return false;
    }
    return true;
}

bool KWinSession::disableOutput(size_t index)
{
    BackgroundProcess launcher(kscreenLauncher(), {}, options());
    ProcessOptions doctor = options();
    doctor.timeoutMs = 10000;
    const auto disabled = [&] {
        const ProcessResult r = runProcess(kscreenDoctor, {"-j"}, doctor);
        for (const QJsonValue value : QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                                          .object()
                                          .value(QLatin1String("outputs"))
                                          .toArray()) {
            const QJsonObject o = value.toObject();
            if (o.value(QLatin1String("name")).toString().toStdString() == outputName(index))
                return !o.value(QLatin1String("enabled")).toBool();
        }
        return false;
    };
    return waitFor(
        [&] {
            runProcess(kscreenDoctor, {"output." + outputName(index) + ".disable"}, doctor);
            return disabled();
        },
        20000);
}

bool KWinSession::startInput()
{
    input = std::make_unique<LineProcess>(MIRROWEN_KWININPUT_BIN, std::vector<std::string>{}, options(),
                                          path("input.log"));
    if (input->readLine(10000) != "ready") {
        why = "the fake input did not start: " + readText(path("input.log"));
        return false;
    }
    return true;
}

void KWinSession::killCompositor()
{
    if (compositor)
        compositor->killOutright();
}

KWinSession::~KWinSession()
{
    if (input)
        input->send("quit");
    input.reset();
    compositor.reset();
    if (!busName.empty())
        QDBusConnection::disconnectFromBus(QString::fromStdString(busName));
    bus.reset();
    if (!base.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
}

std::string KWinSession::failure() const
{
    std::string log = base.empty() ? std::string() : readText(path("kwin.log"));
    if (log.size() > 2000)
        log = "…" + log.substr(log.size() - 2000);
    return why + (log.empty() ? "" : "\nKWin's log:\n" + log);
}

ProcessOptions KWinSession::options() const
{
    ProcessOptions o;
    o.env = {{"WAYLAND_DISPLAY", socketPath},
             {"XDG_RUNTIME_DIR", path("client")},
             {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
             {"QT_QPA_PLATFORM", "wayland"},
             {"GALLIUM_DRIVER", softpipeForPrograms},
             {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"}};
    o.unset = {"DISPLAY",
               "WAYLAND_SOCKET",
               "SWAYSOCK",
               "QT_SCREEN_SCALE_FACTORS",
               "QT_SCALE_FACTOR",
               "QT_ENABLE_HIGHDPI_SCALING",
               "QT_WAYLAND_SHELL_INTEGRATION"};
    return o;
}

QImage KWinSession::screenshot(const std::string& output) const
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    std::string bytes;
    std::thread reader([&] { bytes = readAll(ends[0], 10000); });
    QVariantMap announced;
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureScreen"));
        call << QString::fromStdString(output)
             << QVariantMap{{QStringLiteral("include-cursor"), false},
                            {QStringLiteral("native-resolution"), true}}
             << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        ::close(ends[1]);
        // The message's copy of the write end goes with it: KWin's own is then the last one.
        const QDBusMessage answer =
            QDBusConnection(QString::fromStdString(busName)).call(call, QDBus::Block, 10000);
        if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 1)
            announced = qdbus_cast<QVariantMap>(answer.arguments().constFirst());
    }
    reader.join();
    ::close(ends[0]);
    const int width = announced.value(QStringLiteral("width")).toInt();
    const int height = announced.value(QStringLiteral("height")).toInt();
    const qsizetype stride = announced.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(announced.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || qsizetype(bytes.size()) < stride * height)
        return {};
    return QImage(reinterpret_cast<const uchar*>(bytes.data()), width, height, stride, format)
        .convertToFormat(QImage::Format_RGB32);
}

std::unique_ptr<BackgroundProcess> KWinSession::showWindow(const std::string& title, const QColor& colour)
{
    const auto window = std::find_if(settings.windows.begin(), settings.windows.end(),
                                     [&](const Window& w) { return w.title == title; });
    if (window == settings.windows.end())
        return nullptr;
    const QRect r = window->rect;
    auto process = std::make_unique<BackgroundProcess>(
        MIRROWEN_TESTAPP_BIN,
        std::vector<std::string>{"--title", title, "--geometry",
                                 std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
                                     std::to_string(r.x()) + "+" + std::to_string(r.y()),
                                 "--color", colour.name().toStdString()},
        options());
    size_t index = 0;
    while (index + 1 < settings.scales.size() && !outputRect(index).contains(r.center()))
        ++index;
    const QRect place = outputRect(index);
    const int scale = settings.scales[index];
    // Its corners and middle, in the output's device pixels.
    const std::vector<QPoint> probes{QPoint(r.left(), r.top()), QPoint(r.right(), r.top()),
                                     QPoint(r.left(), r.bottom()), QPoint(r.right(), r.bottom()), r.center()};
    const bool shown = waitFor(
        [&] {
            const QImage image = screenshot(outputName(index));
            return !image.isNull() && std::all_of(probes.begin(), probes.end(), [&](QPoint p) {
                const QPoint device = (p - place.topLeft()) * scale;
                return image.pixelColor(device) == colour;
            });
        },
        15000);
    if (!shown)
        return nullptr;
    return process;
}

bool KWinSession::showDesktop(int number) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"),
                                       QStringLiteral("org.kde.KWin"), QStringLiteral("setCurrentDesktop"));
    call << number;
    const QDBusMessage answer =
        QDBusConnection(QString::fromStdString(busName)).call(call, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toBool();
}

bool KWinSession::scriptLoaded(const std::string& name) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
        QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("isScriptLoaded"));
    call << QString::fromStdString(name);
    const QDBusMessage answer =
        QDBusConnection(QString::fromStdString(busName)).call(call, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toBool();
}

bool KWinSession::pointerCommand(const std::string& line)
{
    return input && input->send(line) && input->readLine(10000) == "ok";
}

bool KWinSession::pointerMove(int x, int y)
{
    return pointerCommand("move " + std::to_string(x) + " " + std::to_string(y));
}

bool KWinSession::pointerButton(bool pressed)
{
    return pointerCommand(pressed ? "down" : "up");
}

bool KWinSession::pointerDrag(QPoint from, QPoint to, int steps)
{
    if (!pointerMove(from.x(), from.y()) || !pointerButton(true))
        return false;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        if (!pointerMove(at.x(), at.y()))
            return false;
    }
    return pointerButton(false);
}

bool KWinSession::key(const std::string& name)
{
    return pointerCommand("key " + name);
}

bool KWinSession::waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return pollUntil(predicate, timeoutMs);
}
