// FloatingWindow: requests on Qt's own X connection, so that they reach the server in order
// with Qt's map request.
#include "x11/FloatingWindow.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace FloatingWindow {
namespace {

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

/// The server's time now: a zero-length append to a property of the window is answered by a
/// PropertyNotify carrying it. Read on a connection of our own, so that Qt's event queue is
/// left alone.
xcb_timestamp_t serverTime(xcb_window_t window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return XCB_CURRENT_TIME;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t probe = atom(c, "_MIRROWEN_TIME");
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, probe, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                           reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == probe;
        if (found)
            time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (found)
            break;
    }
    xcb_delete_property(c, window, probe);
    xcb_disconnect(c);
    return time;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::memcpy(message.data.data32, data.data(), sizeof data);
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

/// The window's input shape: the part inside its shadow.
void shapeInput(xcb_connection_t* c, QWidget& window, QMargins shadow)
{
    const qreal ratio = window.devicePixelRatioF();
    const auto pixels = [&](int points) { return std::uint32_t(qRound(points * ratio)); };
    const QRect inside = QRect(QPoint(0, 0), window.size()).marginsRemoved(shadow);
    const xcb_rectangle_t input{std::int16_t(pixels(inside.x())), std::int16_t(pixels(inside.y())),
                                std::uint16_t(pixels(inside.width())),
                                std::uint16_t(pixels(inside.height()))};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         xcb_window_t(window.winId()), 0, 0, 1, &input);
}

} // namespace

void resized(QWidget& window, QMargins shadow)
{
    xcb_connection_t* c = qtConnection();
    if (!c || shadow.isNull())
        return;
    shapeInput(c, window, shadow);
    xcb_flush(c);
}

void prepare(QWidget& window, QMargins shadow)
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return;
    const auto id = xcb_window_t(window.winId());
    // Qt writes its own states (above, for stays-on-top) into the same property when it maps
    // the window, adding to what is there.
    const std::array<xcb_atom_t, 4> states{atom(c, "_NET_WM_STATE_ABOVE"), atom(c, "_NET_WM_STATE_STICKY"),
                                           atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        std::uint32_t(states.size()), states.data());
    const std::uint32_t everyWorkspace = 0xffffffffu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everyWorkspace);
    if (!shadow.isNull()) {
        const qreal ratio = window.devicePixelRatioF();
        const auto pixels = [&](int points) { return std::uint32_t(qRound(points * ratio)); };
        const std::array<std::uint32_t, 4> extents{pixels(shadow.left()), pixels(shadow.right()),
                                                   pixels(shadow.top()), pixels(shadow.bottom())};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL,
                            32, 4, extents.data());
        shapeInput(c, window, shadow);
    }
    xcb_flush(c);
}

void activate(QWidget& window)
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return;
    const auto id = xcb_window_t(window.winId());
    constexpr std::uint32_t fromPager = 2;
    const auto request = [c, id] {
        sendToRoot(c, id, atom(c, "_NET_ACTIVE_WINDOW"), {fromPager, serverTime(id), XCB_WINDOW_NONE, 0, 0});
        xcb_flush(c);
    };
    request();
    // A window manager that takes a new window on later than its map (mutter, on a busy machine)
    // drops an activation that comes first: asked again every 100 ms until the window has had the
    // keyboard, for at most a second, so that a click elsewhere meanwhile is not undone for long.
    auto* retry = new QTimer(&window);
    retry->setInterval(100);
    QObject::connect(retry, &QTimer::timeout, &window, [retry, request, &window, left = 10]() mutable {
        if (window.isActiveWindow() || --left == 0) {
            retry->deleteLater();
            return;
        }
        request();
    });
    retry->start();
}

bool compositing()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return false;
    // The first screen's, where Qt shows our windows and where the root of the messages above is.
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace FloatingWindow
