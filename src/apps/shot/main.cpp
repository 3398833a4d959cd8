// main: hands the process arguments to the entry point and returns its exit code.
// Returning (never exit()) lets the application object hand the clipboard over on the way out.
#include "apps/shot/Args.h"
#include "apps/shot/Entry.h"
#include "system/SessionBusAddress.h"
#include "xcb/DisplayServer.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

/// The display server's name as the user set it, for the line that says the connection broke.
std::string displayName(bool wayland)
{
    if (!wayland)
        return "DISPLAY=" + DisplayServer::name();
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    return std::string("WAYLAND_DISPLAY=") + (socket && *socket ? socket : "wayland-0");
}

/// The X server or the Wayland compositor has gone: one line and the error code, before a
/// library ends the process its own way.
[[noreturn]] void displayGone(bool wayland)
{
    // Qt's event thread, the main thread and GDK may all notice: one line, from the first.
    static std::atomic_flag said;
    if (said.test_and_set())
        for (;;)
            ::pause();
    shotStderr("和显示服务器的连接断了（" + displayName(wayland) + "）");
    std::fflush(stdout);
    std::_Exit(ExitCode::error);
}

/// Qt and its image plugins report to standard error through this handler; the program's
/// standard error carries only its own lines, so library chatter goes nowhere. One message is
/// news: Qt announces that the connection to the X server or the Wayland compositor broke (it
/// died, or the session ended) and then ends the process with status 1; the host reads exit
/// codes, so the program ends first, with the error code and its own line.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("The X11 connection broke")))
        displayGone(false);
    if (message.startsWith(QLatin1String("The Wayland connection broke")) ||
        message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")))
        displayGone(true);
}

/// GLib's log (GDK's, where Qt's GTK theme has opened a display of its own, as on GNOME) is
/// library chatter too, but for one message: GDK says that its display connection broke and
/// then ends the process with status 1. The compositor has gone: our line and our code first.
void dropGlibMessage(const gchar* domain, const gchar* message)
{
    if (domain && std::string_view(domain) == "Gdk" && message &&
        (std::string_view(message).starts_with("Error reading events from display") ||
         std::string_view(message).find("dispatching to Wayland display") != std::string_view::npos))
        displayGone(true);
}

void dropGlibMessages(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
{
    dropGlibMessage(domain, message);
}

/// The same for GLib's structured log, which GTK writes through.
GLogWriterOutput dropGlibFields(GLogLevelFlags, const GLogField* fields, gsize count, gpointer)
{
    const gchar* domain = nullptr;
    const gchar* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key(fields[i].key);
        if (fields[i].length < 0 && key == "GLIB_DOMAIN")
            domain = static_cast<const gchar*>(fields[i].value);
        else if (fields[i].length < 0 && key == "MESSAGE")
            message = static_cast<const gchar*>(fields[i].value);
    }
    dropGlibMessage(domain, message);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt: its accessibility bridge, platform theme and input methods look for the session
    // bus as the application starts.
    SessionBusAddress::keepFromAutolaunching();
    qInstallMessageHandler(dropLibraryMessages);
    g_log_set_default_handler(dropGlibMessages, nullptr);
    g_log_set_writer_func(dropGlibFields, nullptr, nullptr);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Entry::main(arguments);
}
