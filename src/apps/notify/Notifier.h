// Notifier: one desktop notification about a finished capture, through the freedesktop
// notification service on the session bus, and what its actions ask for afterwards.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class Notifier : public QObject {
    Q_OBJECT

public:
    /// How the capture ended: written (at path, when known), copied, saved through the dialog,
    /// pinned, its text copied (path: the text's first line), or handed elsewhere in a way not told.
    enum class Ending { saved, copied, savedAs, pinned, textCopied, elsewhere };
    struct Capture {
        Ending ending = Ending::elsewhere;
        std::optional<QString> path;
    };

    /// How long a call may wait for the service (milliseconds), and how long the actions of a
    /// shown notification are listened for before this gives up on them.
    static constexpr int callTimeoutMs = 3000;
    static constexpr int listenMs = 3 * 60 * 1000;

    explicit Notifier(QDBusConnection bus);

    /// Shows the notification. True when it was shown and has actions worth waiting for; the
    /// caller then runs the event loop until finished() is emitted.
    bool show(const Capture& capture);

signals:
    void finished();

private slots:
    void actionInvoked(uint id, const QString& key);
    void closed(uint id, uint reason);

private:
    void open(const QString& target);
    void showInFolder();

    QDBusConnection bus;
    QString file;
    uint shown = 0;
};
