// AtspiAccessibility: finds the buses, bounds every question with a deadline, and walks from the
// window under the pointer to the deepest element; XCB only for the bus address and window geometry.
#include "atspi/AtspiAccessibility.h"

#include "atspi/AtspiBus.h"
#include "atspi/AtspiCoordinates.h"
#include "desktop/ScreenCoordinates.h"
#include "system/Spawn.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <xcb/xcb.h>

using AtspiBus::Deadline;
using AtspiBus::Reference;

namespace {

// An application that does not answer costs one call timeout per call, and a question never
// more than its deadline: the pointer keeps moving while we wait.
constexpr int callTimeoutMs = 150;
constexpr int questionDeadlineMs = 400;
// GTK answers one level per call, Qt the deepest at once; a cycle in a broken tree ends here.
constexpr int maxHops = 32;

Deadline questionDeadline()
{
    return Deadline(questionDeadlineMs, callTimeoutMs);
}

// Switching the service on is asked once, when the user holds Alt, and the launcher stores the
// desktop's setting before it answers: it gets longer than a lookup, still well bounded.
constexpr int switchDeadlineMs = 1000;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

/// An XCB reply, its error (if any) freed rather than queued as an event nobody reads.
template <typename T, typename Cookie>
Reply<T> reply(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
               Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    T* r = read(c, cookie, &error);
    std::free(error);
    return Reply<T>(r, &std::free);
}

/// The session bus's address. Autolaunching a bus, libdbus's last resort, is never done here.
std::optional<QString> sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return QString::fromLocal8Bit(address);
    // libdbus's own default under the per-user runtime directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return std::nullopt;
    QString address = QStringLiteral("unix:path=");
    for (const char c : socket) {
        // Address values escape everything outside this set.
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c))
            address += QLatin1Char(c);
        else
            address += QStringLiteral("%%%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return address;
}

/// Where a scaled toolkit keeps each screen's origin.
std::vector<Point> screenOrigins()
{
    std::vector<Point> origins{{0, 0}};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (const QScreen* screen : QGuiApplication::screens())
            origins.push_back({double(screen->geometry().x()), double(screen->geometry().y())});
    return origins;
}

std::atomic<int> connectionCount{0};

} // namespace

/// The buses and the X connection, each opened on first use and, once failed, never tried again.
struct AtspiAccessibility::Links {
    enum class State { Untried, Open, Failed };

    const int id = connectionCount++;
    State sessionState = State::Untried;
    State accessibilityState = State::Untried;
    State displayState = State::Untried;
    std::optional<QDBusConnection> session;
    std::optional<QDBusConnection> accessibility;
    xcb_connection_t* display = nullptr;
    xcb_window_t root = XCB_NONE;
    /// Unique names are never reused on a bus, so a pid once learnt stays right.
    QHash<QString, std::int32_t> pids;

    ~Links()
    {
        if (session)
            QDBusConnection::disconnectFromBus(session->name());
        if (accessibility)
            QDBusConnection::disconnectFromBus(accessibility->name());
        if (display)
            xcb_disconnect(display);
    }

    static std::optional<QDBusConnection> open(const QString& address, const QString& name)
    {
        // QtDBus needs the application object; without one it warns and may misbehave.
        if (!QCoreApplication::instance())
            return std::nullopt;
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected())
            return bus;
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }

    const QDBusConnection* sessionBus()
    {
        if (sessionState == State::Untried) {
            const auto address = sessionBusAddress();
            session =
                address ? open(*address, QStringLiteral("mirrowen-a11y-session-%1").arg(id)) : std::nullopt;
            sessionState = session ? State::Open : State::Failed;
        }
        return session ? &*session : nullptr;
    }

    const QDBusConnection* accessibilityBus(const Deadline& deadline)
    {
        if (accessibilityState == State::Untried) {
            std::optional<QString> address;
            if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a)
                address = QString::fromLocal8Bit(a);
            if (!address)
                address = rootWindowAddress();
            if (!address)
                if (const QDBusConnection* s = sessionBus())
                    address = AtspiBus::accessibilityBusAddress(*s, deadline);
            if (address && !address->isEmpty())
                accessibility = open(*address, QStringLiteral("mirrowen-a11y-%1").arg(id));
            accessibilityState = accessibility ? State::Open : State::Failed;
        }
        return accessibility ? &*accessibility : nullptr;
    }

    xcb_connection_t* x()
    {
        if (displayState != State::Untried)
            return display;
        displayState = State::Failed;
        if (const char* name = std::getenv("DISPLAY"); !name || !*name)
            return nullptr;
        int screenNumber = 0;
        display = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(display)) {
            xcb_disconnect(display);
            display = nullptr;
            return nullptr;
        }
        auto screen = xcb_setup_roots_iterator(xcb_get_setup(display));
        for (int i = 0; i < screenNumber && screen.rem; ++i)
            xcb_screen_next(&screen);
        root = screen.rem ? screen.data->root : XCB_NONE;
        displayState = State::Open;
        return display;
    }

    /// The address the bus launcher publishes on the root window.
    std::optional<QString> rootWindowAddress()
    {
        xcb_connection_t* c = x();
        if (!c || root == XCB_NONE)
            return std::nullopt;
        const char name[] = "AT_SPI_BUS";
        const auto atom = reply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 1, sizeof name - 1, name));
        if (!atom || atom->atom == XCB_ATOM_NONE)
            return std::nullopt;
        const auto value = reply(xcb_get_property_reply, c,
                                 xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024));
        if (!value || value->format != 8 || xcb_get_property_value_length(value.get()) <= 0)
            return std::nullopt;
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(value.get())),
                                 xcb_get_property_value_length(value.get()));
    }

    /// The client window's area and its frame (the root's child holding it), device pixels.
    std::optional<AtspiCoordinates::WindowGeometry> geometryOf(xcb_window_t window)
    {
        xcb_connection_t* c = x();
        if (!c)
            return std::nullopt;
        const auto size = reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, window));
        const auto origin =
            reply(xcb_translate_coordinates_reply, c, xcb_translate_coordinates(c, window, root, 0, 0));
        if (!size || !origin)
            return std::nullopt;
        AtspiCoordinates::WindowGeometry g;
        g.client = {double(origin->dst_x), double(origin->dst_y), double(size->width), double(size->height)};
        g.frame = g.client;
        // Reparenting window managers nest the client a level or two below the root.
        xcb_window_t top = window;
        for (int depth = 0; depth < 8; ++depth) {
            const auto tree = reply(xcb_query_tree_reply, c, xcb_query_tree(c, top));
            if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root)
                break;
            top = tree->parent;
        }
        if (top != window)
            if (const auto frame = reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, top))) {
                const double border = 2.0 * frame->border_width;
                g.frame = {double(frame->x), double(frame->y), frame->width + border, frame->height + border};
            }
        return g;
    }

    std::optional<std::int32_t> pidOf(const QString& service, const Deadline& deadline)
    {
        if (const auto known = pids.constFind(service); known != pids.cend())
            return *known;
        const auto pid = AtspiBus::processOf(*accessibility, deadline, service);
        if (pid)
            pids.insert(service, *pid);
        return pid;
    }
};

AtspiAccessibility::AtspiAccessibility(WindowServer& windows, std::int32_t ownPid)
    : windows(windows), ownPid(ownPid), links(std::make_unique<Links>())
{
    static std::once_flag registered;
    std::call_once(registered, AtspiBus::registerTypes);
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isTrusted()
{
    const Deadline deadline = questionDeadline();
    const QDBusConnection* session = links->sessionBus();
    if (!session || !AtspiBus::isEnabled(*session, deadline).value_or(false))
        return false;
    const QDBusConnection* bus = links->accessibilityBus(deadline);
    return bus && AtspiBus::answers(*bus, deadline);
}

TrustRequest AtspiAccessibility::requestTrust()
{
    const QDBusConnection* session = links->sessionBus();
    if (session && AtspiBus::setEnabled(*session, Deadline(switchDeadlineMs, switchDeadlineMs)))
        return TrustRequest::switchedOn;
    return TrustRequest::unavailable;
}

std::optional<AccessibleElement> AtspiAccessibility::elementAt(Point p)
{
    const Deadline deadline = questionDeadline();
    const auto list = windows.windowList();
    if (!list)
        return std::nullopt;
    const auto entry = std::find_if(list->begin(), list->end(), [&](const WindowListEntry& e) {
        return e.bounds && e.bounds->contains(p) && e.ownerPID != ownPid;
    });
    if (entry == list->end() || !entry->ownerPID)
        return std::nullopt;
    const QDBusConnection* bus = links->accessibilityBus(deadline);
    if (!bus)
        return std::nullopt;

    // The top-level windows of the window's process, their extents in its own coordinates.
    const auto applications = AtspiBus::children(*bus, deadline, AtspiBus::registryRoot());
    if (!applications)
        return std::nullopt;
    std::vector<Reference> topLevels;
    std::vector<std::optional<Rect>> extents;
    for (const Reference& application : *applications) {
        if (!AtspiBus::isUniqueName(application.service) ||
            links->pidOf(application.service, deadline) != entry->ownerPID)
            continue;
        for (const Reference& window :
             AtspiBus::children(*bus, deadline, application).value_or(QList<Reference>{})) {
            if (window.service != application.service)
                continue; // a window is its application's own object
            topLevels.push_back(window);
            extents.push_back(AtspiBus::extents(*bus, deadline, window));
        }
    }
    const Point native = ScreenCoordinates::toDevice(p);
    const auto geometry = entry->number ? links->geometryOf(*entry->number) : std::nullopt;
    const auto choice = AtspiCoordinates::chooseTopLevel(extents, native, geometry, screenOrigins());
    if (!choice)
        return std::nullopt;

    const Point inApplication = choice->mapping.toApp(native);
    const auto x = static_cast<std::int32_t>(std::floor(inApplication.x));
    const auto y = static_cast<std::int32_t>(std::floor(inApplication.y));
    Reference deepest = topLevels[choice->index];
    for (int hop = 0; hop < maxHops; ++hop) {
        const auto next = AtspiBus::accessibleAtPoint(*bus, deadline, deepest, x, y);
        if (!next)
            return std::nullopt; // no answer in time
        if (AtspiBus::isNull(*next) || *next == deepest || !AtspiBus::isUniqueName(next->service))
            break;
        deepest = *next;
    }

    AccessibleElement element;
    if (const auto area = AtspiBus::extents(*bus, deadline, deepest)) {
        const Rect canvas = ScreenCoordinates::toCanvas(choice->mapping.toNative(*area));
        element.position = canvas.origin();
        element.size = canvas.size();
    }
    element.title = AtspiBus::name(*bus, deadline, deepest);
    element.role = AtspiBus::roleName(*bus, deadline, deepest);
    return element;
}

void AtspiAccessibility::openSettings(const std::string& /*url*/)
{
    // This desktop has no address for its settings pages; GNOME's panel has a name instead.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!program.isEmpty())
        Spawn::start(program.toStdString(), {"universal-access"});
}
