// main: hands the process arguments to the capture command and returns its exit code.
#include "apps/capture/CaptureCommand.h"

#include <QtGlobal>

#include <string>
#include <vector>

namespace {

/// Standard error carries our lines and the overlay's; Qt's chatter goes nowhere.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(dropLibraryMessages);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return CaptureCommand::main(arguments);
}
