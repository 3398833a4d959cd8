// main: mirrowen-notify, started detached by mirrowen-capture when a capture has ended well:
//   mirrowen-notify --saved [PATH]  the capture was written (to PATH)
//   mirrowen-notify --copied | --saved-as | --pinned   it was copied, saved through the dialog
//                                   or pinned
//   mirrowen-notify --text-copied <line>  its text was copied; the text's first line
//   mirrowen-notify --elsewhere     one of those, not told which
// Shows one notification and carries out its action; prints nothing, exits 0 unless the
// command line is wrong (2).
#include "apps/notify/Notifier.h"
#include "system/SessionBusAddress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QtGlobal>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

void dropLibraryMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    // The starter holds its stop signals blocked, and the mask survives exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Whatever happens on the bus, this helper does not outlive its notification by much.
    ::alarm(Notifier::listenMs / 1000 + 30);

    using Ending = Notifier::Ending;
    std::optional<Notifier::Capture> capture;
    const std::string what = argc >= 2 ? argv[1] : "";
    if (argc == 3 && what == "--saved" && argv[2][0] == '/')
        capture = Notifier::Capture{Ending::saved, QFile::decodeName(argv[2])};
    else if (argc == 2 && what == "--saved")
        capture = Notifier::Capture{Ending::saved, std::nullopt};
    else if (argc == 2 && what == "--copied")
        capture = Notifier::Capture{Ending::copied, std::nullopt};
    else if (argc == 2 && what == "--saved-as")
        capture = Notifier::Capture{Ending::savedAs, std::nullopt};
    else if (argc == 2 && what == "--pinned")
        capture = Notifier::Capture{Ending::pinned, std::nullopt};
    else if (argc == 3 && what == "--text-copied")
        capture = Notifier::Capture{Ending::textCopied, QString::fromUtf8(argv[2])};
    else if (argc == 2 && what == "--elsewhere")
        capture = Notifier::Capture{Ending::elsewhere, std::nullopt};
    if (!capture)
        return 2;

    qInstallMessageHandler(dropLibraryMessages);
    if (!SessionBusAddress::keepFromAutolaunching())
        return 0;
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    Notifier notifier(bus);
    if (!notifier.show(*capture))
        return 0;
    QObject::connect(&notifier, &Notifier::finished, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    application.exec();
    return 0;
}
