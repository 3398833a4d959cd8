// main: hands the process arguments to the entry point and returns its exit code.
// Returning (never exit()) lets the application object hand the clipboard over on the way out.
#include "apps/shot/Args.h"
#include "apps/shot/Entry.h"
#include "xcb/DisplayServer.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// Qt and its image plugins report to standard error through this handler; the program's
/// standard error carries only its own lines, so library chatter goes nowhere. One message is
/// news: Qt announces that the X (or Wayland) connection broke and then ends the process with status 1; the
/// host reads exit codes, so the program ends first, with the error code and its own line.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("The X11 connection broke"))) {
        shotStderr("和显示服务器的连接断了（DISPLAY=" + DisplayServer::name() + "）");
        std::fflush(stdout);
        std::_Exit(ExitCode::error);
    }
    // Qt's Wayland platform says the same when the compositor goes away (then ends with 1).
    if (message.startsWith(QLatin1String("The Wayland connection broke"))) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        shotStderr("和显示服务器的连接断了（WAYLAND_DISPLAY=" + std::string(display ? display : "") + "）");
        std::fflush(stdout);
        std::_Exit(ExitCode::error);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(dropLibraryMessages);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Entry::main(arguments);
}
