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
#include <string>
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

/// Qt and its image plugins report to standard error through this handler; the program's
/// standard error carries only its own lines, so library chatter goes nowhere. One message is
/// news: Qt announces that the connection to the X server or the Wayland compositor broke (it
/// died, or the session ended) and then ends the process with status 1; the host reads exit
/// codes, so the program ends first, with the error code and its own line.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const bool x11 = message.startsWith(QLatin1String("The X11 connection broke"));
    const bool wayland =
        message.startsWith(QLatin1String("The Wayland connection broke")) ||
        message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
    if (x11 || wayland) {
        // Qt's event thread and the main thread may both notice: one line, from the first.
        static std::atomic_flag said;
        if (said.test_and_set())
            for (;;)
                ::pause();
        shotStderr("和显示服务器的连接断了（" + displayName(wayland) + "）");
        std::fflush(stdout);
        std::_Exit(ExitCode::error);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt: its accessibility bridge, platform theme and input methods look for the session
    // bus as the application starts.
    SessionBusAddress::keepFromAutolaunching();
    qInstallMessageHandler(dropLibraryMessages);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Entry::main(arguments);
}
