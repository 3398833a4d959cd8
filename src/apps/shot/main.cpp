// main: hands the process arguments to the entry point and returns its exit code.
// Returning (never exit()) lets the application object hand the clipboard over on the way out.
#include "apps/shot/Args.h"
#include "apps/shot/Entry.h"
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

/// The Wayland compositor has gone: one line and the error code, before a library ends the
/// process its own way.
[[noreturn]] void displayGone()
{
    // Qt's event thread and GDK in the main thread may both notice: one line, from the first.
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        for (;;)
            ::pause();
    const char* display = std::getenv("WAYLAND_DISPLAY");
    shotStderr("和显示服务器的连接断了（WAYLAND_DISPLAY=" + std::string(display ? display : "") + "）");
    std::fflush(stdout);
    std::_Exit(ExitCode::error);
}

/// Qt and its image plugins report to standard error through this handler; the program's
/// standard error carries only its own lines, so library chatter goes nowhere. One message is
/// news: Qt announces that the X (or Wayland) connection broke and then ends the process with
/// status 1; the host reads exit codes, so the program ends first, with the error code and its
/// own line.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("The X11 connection broke"))) {
        shotStderr("和显示服务器的连接断了（DISPLAY=" + DisplayServer::name() + "）");
        std::fflush(stdout);
        std::_Exit(ExitCode::error);
    }
    // Qt's Wayland platform says the same when the compositor goes away (then ends with 1).
    if (message.startsWith(QLatin1String("The Wayland connection broke")))
        displayGone();
}

/// GLib's log (GDK's, where Qt's GTK theme has opened a display of its own, as on GNOME) is
/// library chatter too, but for one message: GDK says that its display connection broke and
/// then ends the process with status 1. The compositor has gone: our line and our code first.
void dropGlibMessage(const gchar* domain, const gchar* message)
{
    if (domain && std::string_view(domain) == "Gdk" && message &&
        (std::string_view(message).starts_with("Error reading events from display") ||
         std::string_view(message).find("dispatching to Wayland display") != std::string_view::npos))
        displayGone();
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
    qInstallMessageHandler(dropLibraryMessages);
    g_log_set_default_handler(dropGlibMessages, nullptr);
    g_log_set_writer_func(dropGlibFields, nullptr, nullptr);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Entry::main(arguments);
}
