// main: runs one share request for the files and links on the command line, as the desktop's
// "Open with" and share menus call it. Prints nothing and always exits with 0.
#include "share/ShareFiles.h"
#include "share/ShareHost.h"
#include "share/ShareItems.h"
#include "share/ShareViewController.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace {

/// Nobody reads this program's output; library chatter goes nowhere.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

/// How long deliveries still cleaning up their temporary copies are given at the end.
constexpr std::chrono::seconds deliveryCleanupLimit{2};

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(dropLibraryMessages);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);

    auto deliveries = std::make_shared<ShareDeliveries>();
    const ShareSeams seams{
        .context = std::make_shared<CommandLineContext>(ShareItems::itemsForArguments(arguments, deliveries),
                                                        [] { QCoreApplication::quit(); }),
        .files = std::make_shared<LinuxFileManager>(ShareFiles::dataHomeFromEnvironment()),
        .bundle = std::make_shared<InfoConfBundle>(ShareHost::executableDirectory()),
        .workspace = std::make_shared<DetachedLauncher>(),
        .now = [] { return std::chrono::system_clock::now(); },
        .newUUID = ShareHost::newUUID,
        .scheduleOnMain = ShareHost::scheduleOnMain,
    };
    {
        const auto controller = ShareViewController::make(seams);
        controller->viewDidLoad();
        app.exec(); // until the request is completed
    }
    deliveries->waitUntilIdle(deliveryCleanupLimit);
    return 0;
}
