// main: runs one share request for the files and links on the command line, as the desktop's
// "Open with" and share menus call it. Prints nothing (but one line on standard error when the
// host's desktop entry cannot start it) and exits with 0, or as a stop signal that came meanwhile
// would end it, after removing what it had in progress.
#include "share/ShareFiles.h"
#include "share/ShareHost.h"
#include "share/ShareItems.h"
#include "share/ShareViewController.h"
#include "system/Claims.h"
#include "system/TerminationSignals.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace {

/// Nobody reads this program's output; library chatter goes nowhere.
void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

/// How long deliveries still cleaning up their temporary copies are given at the end.
constexpr std::chrono::seconds deliveryCleanupLimit{2};
/// How often a stop signal is looked for meanwhile.
constexpr std::chrono::milliseconds stopPollInterval{20};

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(dropLibraryMessages);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);

    // Temporary folders, copies and staged files are claimed while this run has them: a stop
    // signal removes them before the process ends as the signal would, and what a killed run
    // left (unclaimed once it is dead) goes at the start of the next.
    const auto claims = std::make_shared<ClaimedPaths>();
    const TerminationSignals stopRequests([claims](int signal) {
        claims->removeAll();
        TerminationSignals::endBy(signal);
    });
    const auto files = std::make_shared<LinuxFileManager>(ShareFiles::dataHomeFromEnvironment(), claims);
    const auto bundle = std::make_shared<InfoConfBundle>(ShareHost::executableDirectory());
    ShareItems::sweepAbandonedCopies();
    files->sweepStaging(bundle->infoValue("MWShareGroup").value_or(""));

    auto deliveries = std::make_shared<ShareDeliveries>();
    const ShareSeams seams{
        .context = std::make_shared<CommandLineContext>(
            ShareItems::itemsForArguments(arguments, deliveries, claims), [] { QCoreApplication::quit(); }),
        .files = files,
        .bundle = bundle,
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
    const auto deadline = std::chrono::steady_clock::now() + deliveryCleanupLimit;
    do
        QCoreApplication::processEvents(); // a stop signal still ends the run as it should
    while (!deliveries->waitUntilIdle(stopPollInterval) && std::chrono::steady_clock::now() < deadline);
    // What is still held belongs to answers that came too late to be used.
    claims->removeAll();
    QCoreApplication::processEvents();
    return 0;
}
