// Notifier: Notify with the image as its picture, then ActionInvoked / NotificationClosed for
// the notification we showed; opening goes through xdg-open, the folder through the file
// manager's ShowItems.
#include "apps/notify/Notifier.h"

#include "system/Spawn.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QString fileUri(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

Notifier::Notifier(QDBusConnection connection) : bus(std::move(connection)) {}

bool Notifier::show(const Capture& capture)
{
    // Asking first also starts a service that the bus activates on demand; none means no
    // notification, and nothing else changes.
    const QDBusMessage capabilities = bus.call(
        QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("GetCapabilities")),
        QDBus::Block, callTimeoutMs);
    if (capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty())
        return false;
    const QStringList offered = capabilities.arguments().constFirst().toStringList();
    const bool withActions =
        capture.ending == Ending::saved && capture.path && offered.contains(QStringLiteral("actions"));

    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    if (capture.ending != Ending::saved) {
        summary = capture.ending == Ending::copied       ? QStringLiteral("截图已复制")
                  : capture.ending == Ending::savedAs    ? QStringLiteral("截图已另存")
                  : capture.ending == Ending::pinned     ? QStringLiteral("截图已钉在屏幕上")
                  : capture.ending == Ending::textCopied ? QStringLiteral("文字已复制")
                                                         : QStringLiteral("截图已办妥");
        if (capture.ending == Ending::elsewhere)
            body = QStringLiteral("已在别处办妥");
        // The first line of the text, shortened to what a notification shows; text, not markup.
        if (capture.ending == Ending::textCopied && capture.path) {
            constexpr qsizetype longest = 80;
            body = capture.path->size() > longest ? capture.path->left(longest - 1) + u'…' : *capture.path;
            body = body.toHtmlEscaped();
        }
    } else if (!capture.path) {
        summary = QStringLiteral("截图已保存");
    } else {
        file = QFileInfo(*capture.path).absoluteFilePath();
        summary = QStringLiteral("截图已保存");
        // The body may be markup on some servers: the name is text, not markup.
        body = QFileInfo(file).fileName().toHtmlEscaped();
        hints.insert(QStringLiteral("image-path"), fileUri(file));
        if (withActions)
            actions = {QStringLiteral("default"), QStringLiteral("打开"), QStringLiteral("open"),
                       QStringLiteral("打开"),    QStringLiteral("show"), QStringLiteral("在文件夹中显示")};
    }
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("mirrowen-capture"));

    QDBusMessage notify =
        QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("Notify"));
    notify << QStringLiteral("MirrowenShot") << uint(0) << QString() << summary << body << actions << hints
           << int(-1);
    // Listen before showing: an action taken at once must not be missed.
    if (withActions) {
        bus.connect(QString(), objectPath, interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(QString(), objectPath, interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(closed(uint, uint)));
    }
    const QDBusReply<uint> reply = bus.call(notify, QDBus::Block, callTimeoutMs);
    if (!reply.isValid())
        return false;
    shown = reply.value();
    if (!withActions)
        return false;
    QTimer::singleShot(listenMs, this, &Notifier::finished);
    return true;
}

void Notifier::actionInvoked(uint id, const QString& key)
{
    if (id != shown)
        return;
    if (key == QLatin1String("default") || key == QLatin1String("open"))
        open(fileUri(file));
    else if (key == QLatin1String("show"))
        showInFolder();
    else
        return;
    emit finished();
}

void Notifier::closed(uint id, uint)
{
    if (id == shown)
        emit finished();
}

void Notifier::open(const QString& target)
{
    // One argument, never a shell: the name cannot become an option or a command.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        Spawn::start(opener.toStdString(), {target.toStdString()});
}

void Notifier::showInFolder()
{
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    request << QStringList{fileUri(file)} << QString();
    const QDBusMessage answer = bus.call(request, QDBus::Block, callTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage)
        open(fileUri(QFileInfo(file).absolutePath()));
}
