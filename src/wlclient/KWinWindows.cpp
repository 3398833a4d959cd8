// KWinWindows: one exchange with KWin a script: the stale script of a killed run unloaded, ours
// loaded from a private file, run, its report awaited, then unloaded (the script also unloads
// itself as its last act, so nothing of ours stays loaded even when this process dies before it
// could). Only KWin's own connection may report: the bus names the sender, and a report from any
// other is refused. Every wait has the one time limit.
#include "wlclient/KWinWindows.h"

#include "wlclient/SessionBus.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace KWinWindows {
namespace {

constexpr const char* kwinService = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";

/// What the script's report call delivers, once KWin's connection sent it.
struct Inbox {
    std::string kwin; // KWin's unique name
    std::optional<std::string> report;
};

int receiveReport(sd_bus_message* message, void* data, sd_bus_error* error)
{
    auto* inbox = static_cast<Inbox*>(data);
    const char* sender = sd_bus_message_get_sender(message);
    if (inbox->kwin.empty() || !sender || inbox->kwin != sender)
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin reports here");
    const char* text = nullptr;
    const int read = sd_bus_message_read(message, "s", &text);
    if (read < 0)
        return read;
    if (!inbox->report)
        inbox->report = text ? text : "";
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable reportTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Report", "s", "", receiveReport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

/// The script in a file of our own (mode 0600) that KWin reads when the script runs; removed
/// with this object.
class ScriptFile {
public:
    explicit ScriptFile(const std::string& text)
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern =
            std::string(runtime && *runtime == '/' ? runtime : "/tmp") + "/mirrowen-kwin-XXXXXX.js";
        const int fd = ::mkstemps(pattern.data(), 3);
        if (fd < 0)
            return;
        bool written = true;
        for (std::size_t done = 0; written && done < text.size();) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote > 0)
                done += std::size_t(wrote);
            else
                written = wrote < 0 && errno == EINTR;
        }
        ::close(fd);
        if (written)
            path = pattern;
        else
            ::unlink(pattern.c_str());
    }
    ~ScriptFile()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    std::string path;
};

/// A call to KWin without waiting, not starting it where it is not running.
int send(sd_bus* bus, sd_bus_message* call, SessionBus::Slot& slot, SessionBus::Message& answer,
         std::chrono::milliseconds limit)
{
    sd_bus_message_set_auto_start(call, 0);
    return SessionBus::callAsync(bus, call, slot, answer, limit);
}

std::string errorName(sd_bus_message* answer)
{
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    return error && error->name ? error->name : "";
}

/// One run of a script under name: the text the script reported, or the reason in words.
std::variant<std::string, std::string> runScript(const char* name,
                                                 const std::function<std::string(std::string_view)>& text,
                                                 std::chrono::milliseconds limit)
{
    using Result = std::variant<std::string, std::string>;
    const auto failed = [](std::string reason) { return Result(std::in_place_index<1>, std::move(reason)); };
    const auto deadline = SessionBus::Clock::now() + limit;
    auto opened = SessionBus::open(limit);
    if (auto* reason = std::get_if<std::string>(&opened))
        return failed(*reason);
    sd_bus* bus = std::get<SessionBus::Bus>(opened).get();
    const auto wait = [&](const std::function<bool()>& done) {
        return SessionBus::processUntil(bus, deadline, done);
    };

    // KWin's unique name: the only sender whose report is taken.
    Inbox inbox;
    {
        SessionBus::Slot slot;
        SessionBus::Message owner;
        sd_bus_message* call = nullptr;
        int made = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner");
        if (made >= 0)
            made = sd_bus_message_append(call, "s", kwinService);
        if (made >= 0)
            made = send(bus, call, slot, owner, limit);
        sd_bus_message_unref(call);
        if (made < 0)
            return failed("连不上会话总线（" + std::string(std::strerror(-made)) + "）");
        if (wait([&] { return bool(owner); }) != SessionBus::Waited::done)
            return failed("会话总线没有应答");
        const char* unique = nullptr;
        if (sd_bus_message_is_method_error(owner.get(), nullptr) ||
            sd_bus_message_read(owner.get(), "s", &unique) < 0 || !unique)
            return failed("会话总线上没有 KWin");
        inbox.kwin = unique;
    }
    const char* own = nullptr;
    if (sd_bus_get_unique_name(bus, &own) < 0 || !own)
        return failed("会话总线没有给本程序名字");
    sd_bus_slot* served = nullptr;
    if (sd_bus_add_object_vtable(bus, &served, objectPath, interfaceName, reportTable, &inbox) < 0)
        return failed("在会话总线上收不了 KWin 的回话");
    const SessionBus::Slot serving(served);

    const ScriptFile file(text(own));
    if (file.path.empty())
        return failed("写不了 KWin 脚本文件");

    // A script left under our name by a run that was killed is unloaded first; KWin takes the
    // calls in the order they are sent, so the load follows without waiting.
    SessionBus::Slot unloadSlot, loadSlot, runSlot, unloadAgainSlot;
    SessionBus::Message unloaded, loaded, ran, unloadedAgain;
    const auto call = [&](const char* path, const char* interface, const char* method, SessionBus::Slot& slot,
                          SessionBus::Message& answer, const std::function<int(sd_bus_message*)>& append) {
        sd_bus_message* message = nullptr;
        int made = sd_bus_message_new_method_call(bus, &message, kwinService, path, interface, method);
        if (made >= 0)
            made = append(message);
        if (made >= 0)
            made = send(bus, message, slot, answer, limit);
        sd_bus_message_unref(message);
        return made;
    };
    const auto unload = [&](SessionBus::Slot& slot, SessionBus::Message& answer) {
        return call(scriptingPath, scriptingInterface, "unloadScript", slot, answer,
                    [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); });
    };
    if (unload(unloadSlot, unloaded) < 0 ||
        call(scriptingPath, scriptingInterface, "loadScript", loadSlot, loaded,
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", file.path.c_str(), name); }) < 0)
        return failed("连不上会话总线");
    if (wait([&] { return bool(loaded); }) != SessionBus::Waited::done)
        return failed("KWin 没有应答");
    std::int32_t id = -1;
    if (sd_bus_message_is_method_error(loaded.get(), nullptr)) {
        const std::string error = errorName(loaded.get());
        return failed(error == SD_BUS_ERROR_ACCESS_DENIED ? "KWin 不让本程序加载脚本"
                                                          : "KWin 没有脚本接口（" + error + "）");
    }
    if (sd_bus_message_read(loaded.get(), "i", &id) < 0 || id < 0)
        return failed("KWin 加载不了脚本");

    const std::string scriptPath = "/" + std::to_string(id);
    int sent = call(scriptPath.c_str(), "org.kde.kwin.Script", "run", runSlot, ran,
                    [](sd_bus_message*) { return 0; });
    const SessionBus::Waited waited = sent < 0 ? SessionBus::Waited::broken : wait([&] {
        return inbox.report || (ran && sd_bus_message_is_method_error(ran.get(), nullptr));
    });
    // Whatever came of it, the script goes (it may already have unloaded itself: KWin then says
    // false); the answer is awaited, so that KWin has read the file before it is removed.
    if (unload(unloadAgainSlot, unloadedAgain) >= 0)
        wait([&] { return bool(unloadedAgain); });
    if (inbox.report)
        return Result(std::in_place_index<0>, std::move(*inbox.report));
    if (waited == SessionBus::Waited::timedOut)
        return failed("KWin 脚本没有及时回话");
    return failed("KWin 运行不了脚本");
}

std::string_view field(std::string_view& line)
{
    const std::size_t tab = line.find('\t');
    const std::string_view value = line.substr(0, tab);
    line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    return value;
}

std::optional<double> number(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::string scriptString(std::string_view text)
{
    std::string literal = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            literal += escaped;
        } else {
            literal += char(c);
        }
    }
    // U+2028 and U+2029 end a line in older JavaScript: escaped where they appear as UTF-8.
    for (const std::string_view separator : {"\xe2\x80\xa8", "\xe2\x80\xa9"})
        for (std::size_t at = literal.find(separator); at != std::string::npos;
             at = literal.find(separator, at))
            literal.replace(at, separator.size(), separator[2] == '\xa8' ? "\\u2028" : "\\u2029");
    return literal + "\"";
}

std::string listScript(std::string_view service)
{
    // Stacking order counts from the bottom; the report goes front to back. Tabs and line breaks
    // in a caption become spaces, so that each window stays one line of fields.
    return "(function () {\n"
           "var windows = workspace.clientList().slice();\n"
           "windows.sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });\n"
           "var lines = [];\n"
           "for (var i = 0; i < windows.length; ++i) {\n"
           "  var w = windows[i];\n"
           "  if (w.minimized || w.deleted || !(w.onAllDesktops || w.desktop == workspace.currentDesktop))\n"
           "    continue;\n"
           "  var g = w.frameGeometry;\n"
           "  lines.push([String(w.internalId), w.pid, (w.normalWindow || w.dialog) ? 0 : 1, g.x, g.y, "
           "g.width,\n"
           "              g.height, String(w.caption).replace(/[\\t\\r\\n]/g, ' ')].join('\\t'));\n"
           "}\n"
           "callDBus(" +
           scriptString(service) + ", " + scriptString(objectPath) + ", " + scriptString(interfaceName) +
           ", 'Report', lines.join('\\n'));\n"
           "callDBus('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', 'unloadScript', " +
           scriptString(listScriptName) +
           ");\n"
           "})();\n";
}

std::string placeScript(std::string_view service, const Placement& placement)
{
    return "(function () {\n"
           "var windows = workspace.clientList();\n"
           "var placed = 0;\n"
           "for (var i = 0; i < windows.length; ++i) {\n"
           "  var w = windows[i];\n"
           "  if (w.pid != " +
           std::to_string(placement.pid) + " || w.caption != " + scriptString(placement.caption) +
           ")\n"
           "    continue;\n"
           "  w.keepAbove = true;\n"
           "  w.onAllDesktops = true;\n"
           "  w.skipTaskbar = true;\n"
           "  w.skipSwitcher = true;\n"
           "  w.skipPager = true;\n"
           "  var g = w.frameGeometry;\n"
           "  w.frameGeometry = {x: " +
           std::to_string(placement.x) + ", y: " + std::to_string(placement.y) +
           ", width: g.width, height: g.height};\n"
           "  ++placed;\n"
           "}\n"
           "callDBus(" +
           scriptString(service) + ", " + scriptString(objectPath) + ", " + scriptString(interfaceName) +
           ", 'Report', String(placed));\n"
           "callDBus('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', 'unloadScript', " +
           scriptString(placeScriptName) +
           ");\n"
           "})();\n";
}

std::optional<std::vector<Window>> parseReport(std::string_view report)
{
    std::vector<Window> windows;
    while (!report.empty()) {
        const std::size_t end = report.find('\n');
        std::string_view line = report.substr(0, end);
        report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
        if (line.empty())
            continue;
        Window w;
        w.id = std::string(field(line));
        const std::optional<double> pid = number(field(line));
        const std::string_view kind = field(line);
        const std::optional<double> x = number(field(line)), y = number(field(line)),
                                    width = number(field(line)), height = number(field(line));
        if (w.id.empty() || !pid || *pid != std::trunc(*pid) || *pid < 0 || *pid > 0x7fffffff ||
            (kind != "0" && kind != "1") || !x || !y || !width || !height || *width < 0 || *height < 0)
            return std::nullopt;
        w.pid = std::int32_t(*pid);
        w.ordinary = kind == "0";
        w.x = *x;
        w.y = *y;
        w.width = *width;
        w.height = *height;
        w.caption = std::string(line);
        windows.push_back(std::move(w));
    }
    return windows;
}

std::variant<std::vector<Window>, std::string> list(std::chrono::milliseconds limit)
{
    auto reported = runScript(
        listScriptName, [](std::string_view service) { return listScript(service); }, limit);
    if (reported.index() == 1)
        return std::get<1>(reported);
    std::optional<std::vector<Window>> windows = parseReport(std::get<0>(reported));
    if (!windows)
        return std::string("看不懂 KWin 脚本报来的窗口");
    return std::move(*windows);
}

std::optional<std::string> place(const Placement& placement, std::chrono::milliseconds limit)
{
    auto reported = runScript(
        placeScriptName, [&](std::string_view service) { return placeScript(service, placement); }, limit);
    if (reported.index() == 1)
        return std::get<1>(reported);
    if (std::get<0>(reported) == "0")
        return std::string(notFound);
    return std::nullopt;
}

} // namespace KWinWindows
