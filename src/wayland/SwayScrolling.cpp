// SwayScrolling: sway's IPC moves the overlay window (by its container, found in the tree by our
// process and its output); a Wayland connection of our own copies the region and turns the wheel,
// so that its round trips leave Qt's event queue alone.
#include "wayland/SwayScrolling.h"

#include "wayland/SwayWindows.h"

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
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-screencopy-unstable-v1-client-protocol.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>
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
/// One wheel notch, in the axis units sway's own wheels send.
constexpr int notchAxis = 15;

using Clock = std::chrono::steady_clock;

struct OutputEntry {
    wl_output* output = nullptr;
    zxdg_output_v1* layout = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
};

struct Frame {
    bool offered = false;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool yInverted = false, ready = false, failed = false;
};

void frameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride)
{
    auto* frame = static_cast<Frame*>(data);
    frame->offered = true;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->stride = stride;
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    static_cast<Frame*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Frame*>(data)->ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Frame*>(data)->failed = true;
}
const zwlr_screencopy_frame_v1_listener frameListener = {frameBuffer, frameFlags, frameReady, frameFailed};

void layoutPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* entry = static_cast<OutputEntry*>(data);
    entry->x = x;
    entry->y = y;
}
void layoutSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* entry = static_cast<OutputEntry*>(data);
    entry->width = width;
    entry->height = height;
}
void layoutDone(void*, zxdg_output_v1*) {}
void layoutText(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener layoutListener = {layoutPosition, layoutSize, layoutDone, layoutText,
                                                layoutText};

/// The compositor's globals this capture uses, on a connection of its own.
struct Client {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    zxdg_output_manager_v1* layouts = nullptr;
    zwlr_screencopy_manager_v1* copier = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    std::vector<std::unique_ptr<OutputEntry>> outputs;

    ~Client()
    {
        for (const auto& entry : outputs) {
            if (entry->layout)
                zxdg_output_v1_destroy(entry->layout);
            if (entry->output)
                wl_output_destroy(entry->output);
        }
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (pointers)
            zwlr_virtual_pointer_manager_v1_destroy(pointers);
        if (copier)
            zwlr_screencopy_manager_v1_destroy(copier);
        if (layouts)
            zxdg_output_manager_v1_destroy(layouts);
        if (seat)
            wl_seat_destroy(seat);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    /// Dispatches events until done() holds; false when the connection fails or the compositor
    /// stays silent for limitMs.
    bool dispatchUntil(const std::function<bool()>& done, int limitMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
            if (done()) {
                wl_display_cancel_read(display);
                return true;
            }
            wl_display_flush(display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{wl_display_get_fd(display), POLLIN, 0};
            const int polled = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
            if (polled <= 0) {
                wl_display_cancel_read(display);
                if (polled < 0 && errno == EINTR)
                    continue;
                return false;
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return true;
    }

    bool roundTrip(int limitMs)
    {
        bool answered = false;
        wl_callback* callback = wl_display_sync(display);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &listener, &answered);
        const bool ok = dispatchUntil([&] { return answered; }, limitMs);
        wl_callback_destroy(callback);
        return ok;
    }
};

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* client = static_cast<Client*>(data);
    const std::string_view kind(interface);
    if (kind == wl_output_interface.name) {
        auto entry = std::make_unique<OutputEntry>();
        entry->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        client->outputs.push_back(std::move(entry));
    } else if (kind == wl_shm_interface.name && !client->shm) {
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (kind == wl_seat_interface.name && !client->seat) {
        client->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (kind == zxdg_output_manager_v1_interface.name) {
        client->layouts = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    } else if (kind == zwlr_screencopy_manager_v1_interface.name) {
        client->copier = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
        client->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}
void withdraw(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {announce, withdraw};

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
    SwayScrollingCapture(std::unique_ptr<Client> client, const OutputEntry& output, QRect area, QRect layout,
                         QWidget* window, long long container)
        : client(std::move(client)), output(output.output),
          outputRect(output.x, output.y, output.width, output.height), area(area), layout(layout),
          window(window), container(container)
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
        // box's offset: the box goes back at once, and at every frame should an event slip by.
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
        release();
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
            if (client->pointer) {
                zwlr_virtual_pointer_v1_motion(client->pointer, now(), 0, 0);
                zwlr_virtual_pointer_v1_frame(client->pointer);
                wl_display_flush(client->display);
            }
            settled = Clock::now() + pointerSettleTime;
            return std::nullopt;
        }
        setBox(box);
        Frame frame;
        const QRect local = area.translated(-outputRect.topLeft());
        zwlr_screencopy_frame_v1* copy = zwlr_screencopy_manager_v1_capture_output_region(
            client->copier, 0, output, local.x(), local.y(), local.width(), local.height());
        zwlr_screencopy_frame_v1_add_listener(copy, &frameListener, &frame);
        const auto done = [&](std::optional<QImage> result) {
            zwlr_screencopy_frame_v1_destroy(copy);
            wl_display_flush(client->display);
            return result;
        };
        if (!client->dispatchUntil([&] { return frame.offered || frame.failed; }, frameLimitMs) ||
            frame.failed)
            return done(std::nullopt);
        if ((frame.format != WL_SHM_FORMAT_XRGB8888 && frame.format != WL_SHM_FORMAT_ARGB8888) ||
            frame.stride < frame.width * 4 || !buffer(frame))
            return done(std::nullopt);
        zwlr_screencopy_frame_v1_copy(copy, wlBuffer);
        if (!client->dispatchUntil([&] { return frame.ready || frame.failed; }, frameLimitMs) || frame.failed)
            return done(std::nullopt);
        QImage image(static_cast<const uchar*>(pixels), int(frame.width), int(frame.height),
                     qsizetype(frame.stride), QImage::Format_RGB32);
        return done(frame.yInverted ? image.mirrored(false, true) : image);
    }

    bool scroll(int steps) override
    {
        if (!client->pointer)
            return false;
        // The wheel reaches the surface under the pointer: it goes to the opening's middle.
        const QPoint middle = area.center();
        zwlr_virtual_pointer_v1_motion_absolute(
            client->pointer, now(), std::uint32_t(middle.x() - layout.x()),
            std::uint32_t(middle.y() - layout.y()), std::uint32_t(layout.width()),
            std::uint32_t(layout.height()));
        zwlr_virtual_pointer_v1_frame(client->pointer);
        zwlr_virtual_pointer_v1_axis_source(client->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        // Positive steps move the content up, as Wayland's positive vertical axis does.
        zwlr_virtual_pointer_v1_axis_discrete(client->pointer, now(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                              wl_fixed_from_int(notchAxis * steps), steps);
        zwlr_virtual_pointer_v1_frame(client->pointer);
        return client->roundTrip(frameLimitMs);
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

    static std::uint32_t now()
    {
        return std::uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    }

    /// A shared buffer the size the compositor offers, kept from frame to frame.
    bool buffer(const Frame& frame)
    {
        const std::size_t size = std::size_t(frame.stride) * frame.height;
        if (wlBuffer && frame.width == width && frame.height == height && frame.stride == stride &&
            frame.format == format)
            return true;
        release();
        const int fd = ::memfd_create("mirrowen-scroll", MFD_CLOEXEC);
        if (fd < 0)
            return false;
        if (size > std::size_t(INT_MAX) || ::ftruncate(fd, off_t(size)) != 0) {
            ::close(fd);
            return false;
        }
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(client->shm, fd, int32_t(size));
        wlBuffer = wl_shm_pool_create_buffer(pool, 0, int32_t(frame.width), int32_t(frame.height),
                                             int32_t(frame.stride), frame.format);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        pixels = mapped;
        bytes = size;
        width = frame.width;
        height = frame.height;
        stride = frame.stride;
        format = frame.format;
        return true;
    }

    void release()
    {
        if (wlBuffer)
            wl_buffer_destroy(wlBuffer);
        if (pixels)
            ::munmap(pixels, bytes);
        wlBuffer = nullptr;
        pixels = nullptr;
    }

    std::unique_ptr<Client> client;
    wl_output* output;
    QRect outputRect; // in layout pixels
    QRect area;       // the opening, in layout pixels
    QRect layout;     // the whole layout, for the pointer's absolute motion
    QPointer<QWidget> window;
    long long container;
    SwayWindows sway;
    QRect box;
    QObject guard; // ends the timers with the capture
    EventWatch keeper;
    Clock::time_point settled;
    bool rebased = false;
    wl_buffer* wlBuffer = nullptr;
    void* pixels = nullptr;
    std::size_t bytes = 0;
    std::uint32_t width = 0, height = 0, stride = 0, format = 0;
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

    auto client = std::make_unique<Client>();
    client->display = wl_display_connect(nullptr);
    if (!client->display)
        return ScrollingRefused{"连不上 Wayland 合成器"};
    client->registry = wl_display_get_registry(client->display);
    wl_registry_add_listener(client->registry, &registryListener, client.get());
    if (!client->roundTrip(frameLimitMs) || !client->layouts)
        return ScrollingRefused{"Wayland 合成器没有应答"};
    if (!client->copier || !client->shm)
        return ScrollingRefused{"这个桌面给不了足够快的画面"};
    for (const auto& entry : client->outputs) {
        entry->layout = zxdg_output_manager_v1_get_xdg_output(client->layouts, entry->output);
        zxdg_output_v1_add_listener(entry->layout, &layoutListener, entry.get());
    }
    if (client->pointers && client->seat)
        client->pointer =
            zwlr_virtual_pointer_manager_v1_create_virtual_pointer(client->pointers, client->seat);
    if (!client->roundTrip(frameLimitMs))
        return ScrollingRefused{"Wayland 合成器没有应答"};

    QRect layout;
    const OutputEntry* under = nullptr;
    for (const auto& entry : client->outputs) {
        const QRect rect(entry->x, entry->y, entry->width, entry->height);
        layout = layout.united(rect);
        if (rect.contains(area.center()))
            under = entry.get();
    }
    if (!under)
        return ScrollingRefused{"选区不在任何显示器上"};
    const QRect outputRect(under->x, under->y, under->width, under->height);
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
    return std::make_unique<SwayScrollingCapture>(std::move(client), *under, opening, layout, window,
                                                  *container);
}

} // namespace SwayScrolling
