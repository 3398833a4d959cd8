// SwayScrolling: sway's IPC moves the overlay window (by its container, found in the tree by our
// process and its output); a Wayland connection of our own (WaylandScreen's) copies the region
// and turns the wheel, so that its round trips leave Qt's event queue alone.
#include "wayland/SwayScrolling.h"

#include "wayland/SwayWindows.h"
#include "wlclient/WaylandScreen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <unistd.h>
#include <xdg-shell-client-protocol.h>

// Within the role's namespace: the folder's files are compiled together, and these helpers'
// names are common ones.
namespace SwayScrolling {
namespace {

/// How long sway takes to float the window and draw the one below in the opening: its answer to
/// our commands, Qt's commit of the new state, a frame.
constexpr std::chrono::milliseconds settleTime{300};
/// When Qt has answered sway's new state, and when it has set its window geometry after it.
constexpr int commitAfterMs = 100;
constexpr int boxAfterMs = 200;
/// How long the window below takes to answer the pointer's arrival with its pointer image.
constexpr std::chrono::milliseconds pointerSettleTime{100};
/// How long one copy may take; a compositor that stops answering costs a frame, never the overlay.
constexpr int frameLimitMs = 500;
using Clock = std::chrono::steady_clock;

/// The container id of the view of this process whose rectangle holds point, from sway's tree.
std::optional<long long> ourContainerAt(const QJsonObject& node, QPoint point)
{
    const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
    const QRect bounds(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                       rect.value(QLatin1String("width")).toInt(),
                       rect.value(QLatin1String("height")).toInt());
    if (node.value(QLatin1String("pid")).toInteger(-1) == ::getpid() && bounds.contains(point))
        return node.value(QLatin1String("id")).toInteger();
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (const auto found = ourContainerAt(child.toObject(), point))
                return found;
    return std::nullopt;
}

/// Tells of the events of the object it filters, and lets them all through.
class EventWatch final : public QObject {
public:
    std::function<void(QEvent::Type)> onEvent;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (onEvent)
            onEvent(event->type());
        return false;
    }
};

class SwayScrollingCapture final : public ScrollingCapture {
public:
    SwayScrollingCapture(std::unique_ptr<WaylandScreen::Connection> client, std::size_t output,
                         QRect outputArea, QRect area, QWidget* window, long long container)
        : client(std::move(client)), output(output), outputRect(outputArea), area(area), window(window),
          container(container)
    {
        // sway decides which window takes the pointer by the windows' boxes, not by what their
        // input regions accept: the box must leave the opening out.
        // Floating over the whole output, without a border: the window stays where it was, and
        // sway now draws what lies below it.
        sway.run(command("fullscreen disable") + command("floating enable") + command("border none") +
                 command("resize set width " + std::to_string(outputRect.width()) + " px height " +
                         std::to_string(outputRect.height()) + " px") +
                 place(QPoint()));
        if (QWindow* handle = window->windowHandle())
            handle->setMask(QRegion(QRect(QPoint(), outputRect.size()))
                                .subtracted(area.translated(-outputRect.topLeft())));
        // Qt acknowledges sway's new state without drawing anything when the size stays the same:
        // a repaint commits it. Then the box shrinks to the largest part of the output beside the
        // opening (where the strip and the toolbar usually lie), once Qt has set its own.
        QTimer::singleShot(commitAfterMs, &guard, [this] {
            if (this->window)
                this->window->update();
        });
        QTimer::singleShot(boxAfterMs, &guard, [this] {
            box = largestBeside(QRect(QPoint(), outputRect.size()),
                                this->area.translated(-outputRect.topLeft()));
            if (setBox(box))
                sway.run(place(box.topLeft()));
        });
        // Qt sets its own window geometry again whenever it applies a configure of sway's (the
        // window made active or inactive, exposed), and sway then draws the window shifted by the
        // box's offset: the box goes back at once.
        keeper.onEvent = [this](QEvent::Type type) {
            if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate ||
                type == QEvent::Expose || type == QEvent::Resize || type == QEvent::WindowStateChange)
                QTimer::singleShot(0, &guard, [this] { setBox(box); });
        };
        if (QWindow* handle = window->windowHandle())
            handle->installEventFilter(&keeper);
        settled = Clock::now() + settleTime;
    }

    ~SwayScrollingCapture() override
    {
        keeper.onEvent = nullptr;
        setBox(QRect(QPoint(), outputRect.size()));
        if (window && window->windowHandle())
            window->windowHandle()->setMask(QRegion());
        sway.run(command("floating disable") + command("fullscreen enable"));
        if (window)
            QTimer::singleShot(commitAfterMs, window, [w = window] {
                if (w)
                    w->update();
            });
    }

    std::optional<QImage> grab() override
    {
        if (Clock::now() < settled)
            return std::nullopt;
        if (!rebased) {
            // sway finds the surface under the pointer anew only when it moves: a move by nothing
            // hands the pointer (and the user's wheel) to the window in the opening, which then
            // sets its own pointer image; the frames start once it has.
            rebased = true;
            client->nudgePointer();
            settled = Clock::now() + pointerSettleTime;
            return std::nullopt;
        }
        const QRect local = area.translated(-outputRect.topLeft());
        const std::optional<WaylandScreen::Connection::RegionPixels> pixels =
            client->copyRegion(output, local.x(), local.y(), local.width(), local.height(), frameLimitMs);
        if (!pixels)
            return std::nullopt;
        const QImage image(pixels->data, pixels->width, pixels->height, qsizetype(pixels->stride),
                           QImage::Format_RGB32);
        // A copy of its own: the buffer is the next frame's too.
        return pixels->yInverted ? image.mirrored(false, true) : image.copy();
    }

    bool scroll(int steps) override
    {
        // The wheel reaches the surface under the pointer: it goes to the opening's middle.
        const QPoint middle = area.center();
        return client->turnWheel(middle.x(), middle.y(), steps, frameLimitMs);
    }

private:
    std::string command(const std::string& what) const
    {
        return "[con_id=" + std::to_string(container) + "] " + what + "; ";
    }

    /// The command that puts the window's surface at the output's top left, its box at offset.
    std::string place(QPoint offset) const
    {
        return command("move absolute position " + std::to_string(outputRect.x() + offset.x()) + " px " +
                       std::to_string(outputRect.y() + offset.y()) + " px");
    }

    /// Sets the part of the window that sway takes for the window (xdg-shell's window geometry);
    /// sway still draws the whole surface of a floating window. False where Qt gives no handle.
    bool setBox(QRect part)
    {
        if (!window || !window->windowHandle() || part.isEmpty())
            return false;
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        auto* shell = native ? static_cast<xdg_surface*>(
                                   native->nativeResourceForWindow("xdg_surface", window->windowHandle()))
                             : nullptr;
        auto* surface =
            native
                ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window->windowHandle()))
                : nullptr;
        if (!shell || !surface)
            return false;
        xdg_surface_set_window_geometry(shell, part.x(), part.y(), part.width(), part.height());
        wl_surface_commit(surface);
        return true;
    }

    std::unique_ptr<WaylandScreen::Connection> client;
    std::size_t output; // among the connection's outputs
    QRect outputRect;   // in layout pixels
    QRect area;         // the opening, in layout pixels
    QPointer<QWidget> window;
    long long container;
    SwayWindows sway;
    QRect box;
    QObject guard; // ends the timers with the capture
    EventWatch keeper;
    Clock::time_point settled;
    bool rebased = false;
};

} // namespace

QRect largestBeside(QRect whole, QRect hole)
{
    const QRect inside = hole.intersected(whole);
    if (inside.isEmpty())
        return whole;
    const QRect bands[] = {
        QRect(QPoint(whole.left(), whole.top()), QPoint(whole.right(), inside.top() - 1)),       // above
        QRect(QPoint(whole.left(), inside.bottom() + 1), QPoint(whole.right(), whole.bottom())), // below
        QRect(QPoint(whole.left(), whole.top()), QPoint(inside.left() - 1, whole.bottom())),     // left
        QRect(QPoint(inside.right() + 1, whole.top()), QPoint(whole.right(), whole.bottom())),   // right
    };
    QRect best;
    for (const QRect& band : bands)
        if (!band.isEmpty() && qint64(band.width()) * band.height() > qint64(best.width()) * best.height())
            best = band;
    return best;
}

ScrollingOpening open(const std::vector<QWidget*>& windows, const Rect& region)
{
    const QRect area(QPoint(int(std::lround(region.minX())), int(std::lround(region.minY()))),
                     QPoint(int(std::lround(region.maxX())) - 1, int(std::lround(region.maxY())) - 1));
    if (area.isEmpty())
        return ScrollingRefused{"选区太小"};
    const SwayWindows sway;
    const std::optional<QByteArray> tree = sway.tree();
    if (!tree)
        return ScrollingRefused{"sway 没有应答"};

    auto opened = WaylandScreen::Connection::open();
    if (const auto* failure = std::get_if<std::string>(&opened))
        return ScrollingRefused{*failure};
    auto client = std::move(std::get<std::unique_ptr<WaylandScreen::Connection>>(opened));
    if (!client->canCopy())
        return ScrollingRefused{"这个桌面给不了足够快的画面"};
    std::optional<std::size_t> under;
    QRect outputRect;
    for (std::size_t i = 0; i < client->outputs().size(); ++i) {
        const WaylandScreen::Output& candidate = client->outputs()[i];
        const QRect rect(candidate.x, candidate.y, candidate.width, candidate.height);
        if (rect.contains(area.center())) {
            under = i;
            outputRect = rect;
        }
    }
    if (!under)
        return ScrollingRefused{"选区不在任何显示器上"};
    // The frames come from one output: the opening is the selection's part on it.
    const QRect opening = area.intersected(outputRect);
    QWidget* window = nullptr;
    for (QWidget* candidate : windows)
        if (candidate && candidate->screen() && candidate->screen()->geometry() == outputRect)
            window = candidate;
    const std::optional<long long> container =
        ourContainerAt(QJsonDocument::fromJson(*tree).object(), opening.center());
    if (!window || !container)
        return ScrollingRefused{"找不到这个显示器上的遮罩窗口"};
    return std::make_unique<SwayScrollingCapture>(std::move(client), *under, outputRect, opening, window,
                                                  *container);
}

} // namespace SwayScrolling
