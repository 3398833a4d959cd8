// SwayWindows: one GET_TREE request over i3's IPC framing ("i3-ipc", payload length, message
// type, both 32 bits in the host's byte order), the reply read on a non-blocking socket against
// one deadline, and its tree read with Qt's JSON parser. The only code here that speaks to sway.
#include "wayland/SwayWindows.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What sway shows is decided by its tree: each output shows one workspace; on it a fullscreen
// container hides everything but the floating dialogs it owns; otherwise the floating
// containers of every output's workspace are drawn above all tiled ones (so one that reaches
// into the next output covers that output's tiled windows too), output after output in the
// tree's order, each workspace's list from first to last. Views sway does not draw (other
// workspaces, inactive tabs, the hidden scratchpad, windows behind a fullscreen one) carry
// "visible": false; those behind a fullscreen view are listed all the same, below it.

/// What one workspace (or part of one) holds that is on screen, in drawing order reversed.
struct SwayOnScreen {
    std::vector<WindowListEntry> fullscreen; ///< in a fullscreen container
    std::vector<WindowListEntry> other;
    /// Views hidden only because a fullscreen view covers their workspace: they lie where they
    /// lie, below it. A capture's own overlay is such a view, and picking looks through it.
    std::vector<WindowListEntry> behind;
    bool hasFullscreen = false;
};

bool isSwayView(const QJsonObject& node)
{
    return node.contains(QLatin1String("pid")) || node.contains(QLatin1String("app_id")) ||
           node.contains(QLatin1String("window_properties"));
}

/// A JSON number that is a whole number within [low, high].
template <typename T> std::optional<T> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != std::floor(d) || d < double(std::numeric_limits<T>::min()) ||
        d > double(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(d);
}

std::optional<std::string> nonEmptyText(const QJsonValue& value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString().toStdString();
}

WindowListEntry swayEntry(const QJsonObject& view)
{
    WindowListEntry e;
    e.number = wholeNumber<std::uint32_t>(view.value(QLatin1String("id")));
    e.ownerPID = wholeNumber<std::int32_t>(view.value(QLatin1String("pid")));
    // sway keeps shell layers (panels, backgrounds) out of its tree: every view is an ordinary
    // application window.
    e.layer = 0;
    const QJsonValue rect = view.value(QLatin1String("rect"));
    if (rect.isObject()) {
        const QJsonObject r = rect.toObject();
        const QJsonValue x = r.value(QLatin1String("x")), y = r.value(QLatin1String("y")),
                         w = r.value(QLatin1String("width")), h = r.value(QLatin1String("height"));
        if (x.isDouble() && y.isDouble() && w.isDouble() && h.isDouble())
            e.bounds = Rect{x.toDouble(), y.toDouble(), w.toDouble(), h.toDouble()};
    }
    if (const QJsonValue name = view.value(QLatin1String("name")); name.isString())
        e.name = name.toString().toStdString();
    // Wayland clients have an app_id; X11 clients (through Xwayland) have a null one and their
    // WM_CLASS among the window properties.
    e.ownerName = nonEmptyText(view.value(QLatin1String("app_id")));
    if (!e.ownerName)
        e.ownerName = nonEmptyText(
            view.value(QLatin1String("window_properties")).toObject().value(QLatin1String("class")));
    return e;
}

/// Collects the views under node. placed: the tree puts node on screen (its workspace is shown
/// and it is no tab behind another), so that a view sway does not draw is hidden only by a
/// fullscreen view.
void collectSwayViews(const QJsonObject& node, bool inFullscreen, bool placed, SwayOnScreen& into)
{
    // 1: fullscreen on its workspace, 2: on every output.
    if (node.value(QLatin1String("fullscreen_mode")).toInt() != 0) {
        inFullscreen = true;
        into.hasFullscreen = true;
    }
    if (isSwayView(node)) {
        if (node.value(QLatin1String("visible")).toBool(false))
            (inFullscreen ? into.fullscreen : into.other).push_back(swayEntry(node));
        else if (placed && !inFullscreen)
            into.behind.push_back(swayEntry(node));
    }
    // Of a tabbed or stacked container's children only the focused one is placed.
    const QString layout = node.value(QLatin1String("layout")).toString();
    const bool oneShown = layout == QLatin1String("tabbed") || layout == QLatin1String("stacked");
    const QJsonArray focus = node.value(QLatin1String("focus")).toArray();
    for (const QJsonValue child : node.value(QLatin1String("nodes")).toArray())
        if (child.isObject()) {
            const bool shown =
                placed && (!oneShown || (!focus.isEmpty() &&
                                         child.toObject().value(QLatin1String("id")) == focus.first()));
            collectSwayViews(child.toObject(), inFullscreen, shown, into);
        }
}

/// The workspace an output shows (sway names it; i3's focus list has it first), or all of its
/// workspaces when the output says neither, the views' own "visible" deciding then (known false).
std::vector<QJsonObject> shownWorkspaces(const QJsonObject& output, bool& known)
{
    known = true;
    std::vector<QJsonObject> workspaces;
    for (const QJsonValue child : output.value(QLatin1String("nodes")).toArray())
        if (child.toObject().value(QLatin1String("type")).toString() == QLatin1String("workspace"))
            workspaces.push_back(child.toObject());
    const QJsonValue current = output.value(QLatin1String("current_workspace"));
    const QJsonArray focus = output.value(QLatin1String("focus")).toArray();
    for (const QJsonObject& workspace : workspaces) {
        if (current.isString() ? workspace.value(QLatin1String("name")) == current
                               : !focus.isEmpty() && workspace.value(QLatin1String("id")) == focus.first())
            return {workspace};
    }
    known = false;
    return workspaces;
}

void append(std::vector<WindowListEntry>& to, std::vector<WindowListEntry>&& from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

/// Closes the descriptor it holds.
struct SwaySocket {
    int fd = -1;
    ~SwaySocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

using SwayClock = std::chrono::steady_clock;

/// Waits until fd is ready for events or the deadline passes.
bool waitUntilReady(int fd, short events, SwayClock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SwayClock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true; // ready, or an error that the next call reports
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const char* data, size_t size, SwayClock::time_point deadline)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitUntilReady(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool receiveAll(int fd, char* data, size_t size, SwayClock::time_point deadline)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitUntilReady(fd, POLLIN, deadline))
                return false;
        } else {
            return false; // closed before the whole reply came, or failed
        }
    }
    return true;
}

constexpr char swayMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t runCommand = 0;
constexpr std::uint32_t getTree = 4;
/// Far above any real tree; a length beyond it is a broken reply, not a reason to allocate.
constexpr std::uint32_t largestReply = 64u << 20;

/// The payload of the reply to one message, all within timeoutMs.
std::optional<QByteArray> swayRequest(const std::string& path, std::uint32_t type, int timeoutMs,
                                      const QByteArray& message = {})
{
    const auto deadline = SwayClock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());

    SwaySocket s;
    s.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0)
        return std::nullopt;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // A full backlog (EAGAIN) is no answer either.
        if (errno != EINPROGRESS || !waitUntilReady(s.fd, POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }

    char header[sizeof(swayMagic) + 2 * sizeof(std::uint32_t)];
    const auto messageLength = std::uint32_t(message.size());
    std::memcpy(header, swayMagic, sizeof(swayMagic));
    std::memcpy(header + sizeof(swayMagic), &messageLength, sizeof(messageLength));
    std::memcpy(header + sizeof(swayMagic) + sizeof(messageLength), &type, sizeof(type));
    if (!sendAll(s.fd, header, sizeof(header), deadline) ||
        !sendAll(s.fd, message.constData(), std::size_t(message.size()), deadline))
        return std::nullopt;

    if (!receiveAll(s.fd, header, sizeof(header), deadline) ||
        std::memcmp(header, swayMagic, sizeof(swayMagic)) != 0)
        return std::nullopt;
    std::uint32_t length = 0, replyType = 0;
    std::memcpy(&length, header + sizeof(swayMagic), sizeof(length));
    std::memcpy(&replyType, header + sizeof(swayMagic) + sizeof(length), sizeof(replyType));
    if (replyType != type || length > largestReply)
        return std::nullopt;
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!receiveAll(s.fd, payload.data(), length, deadline))
        return std::nullopt;
    return payload;
}

} // namespace

SwayWindows::SwayWindows()
{
    if (const char* path = std::getenv("SWAYSOCK"))
        socketPath = path;
}

SwayWindows::SwayWindows(std::string socketPath) : socketPath(std::move(socketPath)) {}

std::optional<std::vector<WindowListEntry>> SwayWindows::windowList()
{
    const std::optional<QByteArray> tree = swayRequest(socketPath, getTree, replyTimeoutMs);
    if (!tree)
        return std::nullopt;
    return windowsOfTree(std::string_view(tree->constData(), static_cast<size_t>(tree->size())));
}

std::optional<QByteArray> SwayWindows::tree() const
{
    return swayRequest(socketPath, getTree, replyTimeoutMs);
}

bool SwayWindows::run(const std::string& commands) const
{
    const std::optional<QByteArray> reply =
        swayRequest(socketPath, runCommand, replyTimeoutMs, QByteArray::fromStdString(commands));
    if (!reply)
        return false;
    // One result per command, each {"success": bool, ...}.
    const QJsonArray results = QJsonDocument::fromJson(*reply).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue result : results)
        if (!result.toObject().value(QLatin1String("success")).toBool())
            return false;
    return true;
}

std::optional<QImage> SwayWindows::windowImage(std::uint32_t)
{
    return std::nullopt;
}

std::optional<std::vector<WindowListEntry>> SwayWindows::windowsOfTree(std::string_view json)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
    if (!document.isObject())
        return std::nullopt;

    std::vector<WindowListEntry> front, tiled;
    std::vector<std::vector<WindowListEntry>> floatingByOutput;
    for (const QJsonValue value : document.object().value(QLatin1String("nodes")).toArray()) {
        const QJsonObject output = value.toObject();
        // "__i3" holds the scratchpad, which is never drawn as such.
        if (output.value(QLatin1String("type")).toString() != QLatin1String("output") ||
            output.value(QLatin1String("name")).toString().startsWith(QLatin1String("__")))
            continue;
        std::vector<WindowListEntry> floating;
        bool known = true;
        for (const QJsonObject& workspace : shownWorkspaces(output, known)) {
            SwayOnScreen onTiles, onTop;
            for (const QJsonValue child : workspace.value(QLatin1String("nodes")).toArray())
                collectSwayViews(child.toObject(), false, known, onTiles);
            const QJsonArray floaters = workspace.value(QLatin1String("floating_nodes")).toArray();
            for (auto it = floaters.end(); it != floaters.begin();) // the last one is on top
                collectSwayViews((*--it).toObject(), false, known, onTop);
            if (onTiles.hasFullscreen || onTop.hasFullscreen) {
                append(front, std::move(onTop.other)); // its dialogs
                append(front, std::move(onTop.fullscreen));
                append(front, std::move(onTiles.fullscreen));
            } else {
                append(floating, std::move(onTop.other));
            }
            // What the fullscreen view hides, in the order it would show without it.
            append(floating, std::move(onTop.behind));
            append(tiled, std::move(onTiles.other));
            append(tiled, std::move(onTiles.behind));
        }
        floatingByOutput.push_back(std::move(floating));
    }
    std::vector<WindowListEntry> entries = std::move(front);
    for (auto it = floatingByOutput.rbegin(); it != floatingByOutput.rend(); ++it)
        append(entries, std::move(*it));
    append(entries, std::move(tiled));
    return entries;
}
