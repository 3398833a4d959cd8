// main: hands the process arguments to the entry point and returns its exit code.
// Returning (never exit()) lets the application object hand the clipboard over on the way out.
#include "apps/shot/Args.h"
#include "apps/shot/Entry.h"
#include "system/SessionBusAddress.h"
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
/// news: Qt announces that the X connection broke and then ends the process with status 1; the
/// host reads exit codes, so the program ends first, with the error code and its own line.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("The X11 connection broke"))) {
        shotStderr("和显示服务器的连接断了（DISPLAY=" + DisplayServer::name() + "）");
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
