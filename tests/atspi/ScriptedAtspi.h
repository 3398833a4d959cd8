// ScriptedAtspi: an accessibility registry and one application on a bus, answering from a script
// of objects, in a thread of their own so that blocking callers in the main thread get answers.
// Answers anything it is asked from the script alone; never checks what the caller does.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <map>
#include <memory>
#include <optional>

/// A reference (so) as the script writes it; the service "@self" stands for the application.
struct ScriptedReference {
    QString service;
    QDBusObjectPath path;
};

inline QDBusArgument& operator<<(QDBusArgument& a, const ScriptedReference& r)
{
    a.beginStructure();
    a << r.service << r.path;
    a.endStructure();
    return a;
}

inline const QDBusArgument& operator>>(const QDBusArgument& a, ScriptedReference& r)
{
    a.beginStructure();
    a >> r.service >> r.path;
    a.endStructure();
    return a;
}

/// (iiii)
struct ScriptedExtents {
    qint32 x = 0, y = 0, width = 0, height = 0;
};

inline QDBusArgument& operator<<(QDBusArgument& a, const ScriptedExtents& e)
{
    a.beginStructure();
    a << e.x << e.y << e.width << e.height;
    a.endStructure();
    return a;
}

inline const QDBusArgument& operator>>(const QDBusArgument& a, ScriptedExtents& e)
{
    a.beginStructure();
    a >> e.x >> e.y >> e.width >> e.height;
    a.endStructure();
    return a;
}

/// What one object answers; an absent answer is an error reply. The values are sent as they are,
/// so a script can answer with the wrong type.
struct ScriptedObject {
    QList<ScriptedReference> children;
    std::optional<QVariant> extents;                    ///< GetExtents, normally a ScriptedExtents
    std::optional<ScriptedReference> accessibleAtPoint; ///< the same for every point
    std::optional<QVariant> name;                       ///< inside the Properties.Get variant
    std::optional<QString> role;
};

class ScriptedAtspi {
public:
    inline static const QString self = QStringLiteral("@self");

    /// Connects the registry and the application to the bus at address. The registry lists
    /// `extraApplications` first, then the application.
    ScriptedAtspi(const QString& address, std::map<QString, ScriptedObject> objects,
                  QList<ScriptedReference> extraApplications = {})
        : registryBus(QDBusConnection::connectToBus(address, QStringLiteral("scripted-atspi-registry"))),
          applicationBus(QDBusConnection::connectToBus(address, QStringLiteral("scripted-atspi-application")))
    {
        qDBusRegisterMetaType<ScriptedReference>();
        qDBusRegisterMetaType<QList<ScriptedReference>>();
        qDBusRegisterMetaType<ScriptedExtents>();
        const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
        extraApplications.append({applicationBus.baseService(), QDBusObjectPath(root)});
        std::map<QString, ScriptedObject> registryObjects{
            {root, ScriptedObject{extraApplications, {}, {}, {}, {}}}};
        registry = std::make_unique<Objects>(registryBus.baseService(), std::move(registryObjects));
        application = std::make_unique<Objects>(applicationBus.baseService(), std::move(objects));
        const QString tree = QStringLiteral("/org/a11y/atspi/accessible");
        ready = registryBus.isConnected() && applicationBus.isConnected() &&
                registryBus.registerService(QStringLiteral("org.a11y.atspi.Registry")) &&
                registryBus.registerVirtualObject(tree, registry.get(), QDBusConnection::SubPath) &&
                applicationBus.registerVirtualObject(tree, application.get(), QDBusConnection::SubPath);
        // Registered first: registering gives the objects helpers of the thread that registers.
        registry->moveToThread(&thread);
        application->moveToThread(&thread);
        thread.start();
    }

    ~ScriptedAtspi()
    {
        registryBus.unregisterObject(QStringLiteral("/org/a11y/atspi/accessible"));
        applicationBus.unregisterObject(QStringLiteral("/org/a11y/atspi/accessible"));
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus(registryBus.name());
        QDBusConnection::disconnectFromBus(applicationBus.name());
    }

    bool ok() const { return ready; }

private:
    class Objects : public QDBusVirtualObject {
    public:
        Objects(QString owner, std::map<QString, ScriptedObject> objects)
            : owner(std::move(owner)), objects(std::move(objects))
        {
        }

        QString introspect(const QString&) const override { return {}; }

        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            const auto found = objects.find(message.path());
            std::optional<QVariant> answer;
            if (found != objects.end()) {
                const ScriptedObject& o = found->second;
                const QString member = message.member();
                if (member == QLatin1String("GetChildren")) {
                    QList<ScriptedReference> children = o.children;
                    for (ScriptedReference& child : children)
                        child = resolved(child);
                    answer = QVariant::fromValue(children);
                } else if (member == QLatin1String("GetExtents")) {
                    answer = o.extents;
                } else if (member == QLatin1String("GetAccessibleAtPoint") && o.accessibleAtPoint) {
                    answer = QVariant::fromValue(resolved(*o.accessibleAtPoint));
                } else if (member == QLatin1String("GetRoleName") && o.role) {
                    answer = *o.role;
                } else if (member == QLatin1String("Get") &&
                           message.arguments().value(1) == QStringLiteral("Name") && o.name) {
                    answer = QVariant::fromValue(QDBusVariant(*o.name));
                }
            }
            connection.send(
                answer ? message.createReply(*answer)
                       : message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("scripted")));
            return true;
        }

    private:
        ScriptedReference resolved(ScriptedReference r) const
        {
            if (r.service == self)
                r.service = owner;
            return r;
        }

        QString owner;
        std::map<QString, ScriptedObject> objects;
    };

    QDBusConnection registryBus;
    QDBusConnection applicationBus;
    QThread thread;
    std::unique_ptr<Objects> registry;
    std::unique_ptr<Objects> application;
    bool ready = false;
};
