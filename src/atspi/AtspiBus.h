// AtspiBus: the accessibility protocol's calls on a D-Bus connection, each bounded by a deadline
// and checked against the reply's signature. Decides nothing; a call not answered in time, or
// answered with the wrong type, is absent.
#pragma once

#include "core/Geometry.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace AtspiBus {

/// An object on the accessibility bus: its application's bus name and its path, (so).
struct Reference {
    QString service;
    QDBusObjectPath path;

    bool operator==(const Reference& o) const { return service == o.service && path == o.path; }
};

/// The registry's root, whose children are the applications.
Reference registryRoot();
/// The reference that stands for "no object".
bool isNull(const Reference& object);
/// A unique connection name such as ":1.42", the only kind of name an application hands out
/// that is sent on: QtDBus complains aloud about a malformed destination.
bool isUniqueName(const QString& name);

/// One question's time limit: no call waits longer than perCallMs, nor past the end.
class Deadline {
public:
    Deadline(int totalMs, int perCallMs);
    /// The next call's timeout; 0 once the time is up.
    int nextCallMs() const;

private:
    std::chrono::steady_clock::time_point end;
    int perCallMs;
};

/// Registers the D-Bus types of the protocol with QtDBus (once per process is enough).
void registerTypes();

/// The reply's arguments when the call was answered in time with exactly this signature.
std::optional<QList<QVariant>> call(const QDBusConnection& bus, const Deadline& deadline,
                                    const QString& service, const QString& path, const QString& interface,
                                    const QString& method, const QList<QVariant>& arguments,
                                    const char* signature);

// The accessibility bus.
std::optional<QList<Reference>> children(const QDBusConnection& bus, const Deadline& deadline,
                                         const Reference& object);
/// Screen coordinates of the object's application.
std::optional<Rect> extents(const QDBusConnection& bus, const Deadline& deadline, const Reference& object);
/// The child of object at (x, y) in screen coordinates; a reference without a bus name is
/// completed with object's.
std::optional<Reference> accessibleAtPoint(const QDBusConnection& bus, const Deadline& deadline,
                                           const Reference& object, std::int32_t x, std::int32_t y);
std::optional<std::string> name(const QDBusConnection& bus, const Deadline& deadline,
                                const Reference& object);
std::optional<std::string> roleName(const QDBusConnection& bus, const Deadline& deadline,
                                    const Reference& object);
/// The process behind a connection on that bus.
std::optional<std::int32_t> processOf(const QDBusConnection& bus, const Deadline& deadline,
                                      const QString& service);
/// The bus daemon answers at all.
bool answers(const QDBusConnection& bus, const Deadline& deadline);

// The session bus, where the launcher of the accessibility bus lives.
std::optional<bool> isEnabled(const QDBusConnection& session, const Deadline& deadline);
/// True when the launcher answered the change in time without an error.
bool setEnabled(const QDBusConnection& session, const Deadline& deadline);
std::optional<QString> accessibilityBusAddress(const QDBusConnection& session, const Deadline& deadline);

} // namespace AtspiBus
