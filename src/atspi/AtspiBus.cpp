// AtspiBus: synchronous QtDBus calls with a timeout each; replies are read only after their
// signature matched, since reading a reply as the wrong type fails inside libdbus, loudly.
#include "atspi/AtspiBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include <algorithm>

namespace AtspiBus {

namespace {

constexpr uint screenCoordinates = 0;

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString busInterface = QStringLiteral("org.freedesktop.DBus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString launcherService = QStringLiteral("org.a11y.Bus");
const QString launcherPath = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");

/// GetExtents' answer, (iiii).
struct Extents {
    qint32 x = 0, y = 0, width = 0, height = 0;
};

QDBusArgument& operator<<(QDBusArgument& a, const Extents& e)
{
    a.beginStructure();
    a << e.x << e.y << e.width << e.height;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Extents& e)
{
    a.beginStructure();
    a >> e.x >> e.y >> e.width >> e.height;
    a.endStructure();
    return a;
}

/// A property's value when it has the expected type.
std::optional<QVariant> property(const QDBusConnection& bus, const Deadline& deadline, const QString& service,
                                 const QString& path, const QString& interface, const QString& name,
                                 QMetaType::Type type)
{
    const auto reply = call(bus, deadline, service, path, propertiesInterface, QStringLiteral("Get"),
                            {interface, name}, "v");
    if (!reply)
        return std::nullopt;
    QVariant value = qdbus_cast<QDBusVariant>(reply->front()).variant();
    if (value.metaType().id() != type)
        return std::nullopt;
    return value;
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& a, const Reference& r)
{
    a.beginStructure();
    a << r.service << r.path;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Reference& r)
{
    a.beginStructure();
    a >> r.service >> r.path;
    a.endStructure();
    return a;
}

Reference registryRoot()
{
    return {QStringLiteral("org.a11y.atspi.Registry"),
            QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
}

bool isNull(const Reference& object)
{
    return object.path.path() == QLatin1String("/org/a11y/atspi/null");
}

bool isUniqueName(const QString& name)
{
    if (name.size() < 2 || name.size() > 255 || name[0] != u':')
        return false;
    bool dotted = false;
    for (qsizetype i = 1; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == u'.') {
            if (i == 1 || name[i - 1] == u'.' || i + 1 == name.size())
                return false;
            dotted = true;
        } else if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
                     c == u'-')) {
            return false;
        }
    }
    return dotted;
}

Deadline::Deadline(int totalMs, int perCallMs)
    : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs)), perCallMs(perCallMs)
{
}

int Deadline::nextCallMs() const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, perCallMs));
}

void registerTypes()
{
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    qDBusRegisterMetaType<Extents>();
}

std::optional<QList<QVariant>> call(const QDBusConnection& bus, const Deadline& deadline,
                                    const QString& service, const QString& path, const QString& interface,
                                    const QString& method, const QList<QVariant>& arguments,
                                    const char* signature)
{
    const int timeout = deadline.nextCallMs();
    if (timeout <= 0)
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String(signature))
        return std::nullopt;
    return reply.arguments();
}

std::optional<QList<Reference>> children(const QDBusConnection& bus, const Deadline& deadline,
                                         const Reference& object)
{
    const auto reply = call(bus, deadline, object.service, object.path.path(), accessibleInterface,
                            QStringLiteral("GetChildren"), {}, "a(so)");
    if (!reply)
        return std::nullopt;
    return qdbus_cast<QList<Reference>>(reply->front());
}

std::optional<Rect> extents(const QDBusConnection& bus, const Deadline& deadline, const Reference& object)
{
    const auto reply = call(bus, deadline, object.service, object.path.path(), componentInterface,
                            QStringLiteral("GetExtents"), {screenCoordinates}, "(iiii)");
    if (!reply)
        return std::nullopt;
    const auto e = qdbus_cast<Extents>(reply->front());
    return Rect{double(e.x), double(e.y), double(e.width), double(e.height)};
}

std::optional<Reference> accessibleAtPoint(const QDBusConnection& bus, const Deadline& deadline,
                                           const Reference& object, std::int32_t x, std::int32_t y)
{
    const auto reply = call(bus, deadline, object.service, object.path.path(), componentInterface,
                            QStringLiteral("GetAccessibleAtPoint"), {x, y, screenCoordinates}, "(so)");
    if (!reply)
        return std::nullopt;
    auto found = qdbus_cast<Reference>(reply->front());
    if (found.service.isEmpty())
        found.service = object.service;
    return found;
}

std::optional<std::string> name(const QDBusConnection& bus, const Deadline& deadline, const Reference& object)
{
    const auto value = property(bus, deadline, object.service, object.path.path(), accessibleInterface,
                                QStringLiteral("Name"), QMetaType::QString);
    if (!value)
        return std::nullopt;
    return value->toString().toStdString();
}

std::optional<std::string> roleName(const QDBusConnection& bus, const Deadline& deadline,
                                    const Reference& object)
{
    const auto reply = call(bus, deadline, object.service, object.path.path(), accessibleInterface,
                            QStringLiteral("GetRoleName"), {}, "s");
    if (!reply)
        return std::nullopt;
    return reply->front().toString().toStdString();
}

std::optional<std::int32_t> processOf(const QDBusConnection& bus, const Deadline& deadline,
                                      const QString& service)
{
    const auto reply = call(bus, deadline, busService, busPath, busInterface,
                            QStringLiteral("GetConnectionUnixProcessID"), {service}, "u");
    if (!reply)
        return std::nullopt;
    return static_cast<std::int32_t>(reply->front().toUInt());
}

bool answers(const QDBusConnection& bus, const Deadline& deadline)
{
    return call(bus, deadline, busService, busPath, busInterface, QStringLiteral("GetId"), {}, "s")
        .has_value();
}

std::optional<bool> isEnabled(const QDBusConnection& session, const Deadline& deadline)
{
    const auto value = property(session, deadline, launcherService, launcherPath, statusInterface,
                                QStringLiteral("IsEnabled"), QMetaType::Bool);
    if (!value)
        return std::nullopt;
    return value->toBool();
}

bool setEnabled(const QDBusConnection& session, const Deadline& deadline)
{
    return call(session, deadline, launcherService, launcherPath, propertiesInterface, QStringLiteral("Set"),
                {statusInterface, QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))}, "")
        .has_value();
}

std::optional<QString> accessibilityBusAddress(const QDBusConnection& session, const Deadline& deadline)
{
    const auto reply = call(session, deadline, launcherService, launcherPath, launcherService,
                            QStringLiteral("GetAddress"), {}, "s");
    if (!reply)
        return std::nullopt;
    return reply->front().toString();
}

} // namespace AtspiBus
