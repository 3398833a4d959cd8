// StackingWatch: the root's substructure events, read by a socket notifier on the event loop; a
// short timer gathers a burst of them into one look at the stacking order.
#include "x11/StackingWatch.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace {

/// A window manager that starts restacks dozens of windows at once; this gathers them into one
/// look, and bounds how often we raise when another program keeps raising itself as well.
constexpr int settleMs = 50;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

/// The window an event about the root's children concerns, when it may change what is on top.
std::optional<xcb_window_t> restackedWindow(const xcb_generic_event_t* event)
{
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        return reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
    case XCB_REPARENT_NOTIFY:
        return reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
    case XCB_CONFIGURE_NOTIFY:
        return reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
    case XCB_CIRCULATE_NOTIFY:
        return reinterpret_cast<const xcb_circulate_notify_event_t*>(event)->window;
    default:
        return std::nullopt;
    }
}

} // namespace

struct StackingWatch::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    std::vector<xcb_window_t> windows;
    /// Every window of our own process (the save dialog, a tooltip) shares this id base: those
    /// may lie above the overlay.
    std::uint32_t idMask = 0;
    std::uint32_t ownBase = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer settle;

    bool ours(xcb_window_t window) const { return (window & ~idMask) == ownBase; }

    void read()
    {
        bool restacked = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const std::optional<xcb_window_t> window = restackedWindow(event);
            restacked = restacked || (window && !ours(*window));
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            notifier->setEnabled(false);
        else if (restacked && !settle.isActive())
            settle.start();
    }

    /// Raises our windows when a shown application window or window-manager frame of another
    /// program lies above the lowest of them.
    void raiseIfCovered()
    {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr),
                                                 &std::free);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get()); // bottom to top
        const int count = xcb_query_tree_children_length(tree.get());
        const auto lowest = std::find_first_of(children, children + count, windows.begin(), windows.end());
        std::vector<xcb_get_window_attributes_cookie_t> above;
        for (const xcb_window_t* child = lowest; child != children + count; ++child)
            if (!ours(*child))
                above.push_back(xcb_get_window_attributes(c, *child));
        bool covered = false;
        for (const auto cookie : above) {
            const Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, cookie, nullptr), &std::free);
            // Another program's override-redirect window (an input method's candidate list, a
            // notification bubble) is meant to show above everything, ours included.
            covered = covered || (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                                  !attributes->override_redirect);
        }
        if (covered) {
            const std::uint32_t mode = XCB_STACK_MODE_ABOVE;
            for (const xcb_window_t window : windows)
                xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
            xcb_flush(c);
        }
        // Events that came in while we waited for the replies are queued already: the notifier
        // does not see them again.
        read();
    }
};

StackingWatch::StackingWatch(std::vector<std::uint32_t> windows) : state(std::make_unique<State>())
{
    if (windows.empty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    state->c = c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    state->root = screens.data->root;
    state->windows.assign(windows.begin(), windows.end());
    state->idMask = setup->resource_id_mask;
    state->ownBase = windows.front() & ~setup->resource_id_mask;

    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, state->root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(c);
    state->settle.setSingleShot(true);
    state->settle.setInterval(settleMs);
    QObject::connect(&state->settle, &QTimer::timeout, [s = state.get()] { s->raiseIfCovered(); });
    state->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [s = state.get()] { s->read(); });
    // A window may have come up between our raise and this watch.
    state->settle.start();
}

StackingWatch::~StackingWatch()
{
    state->notifier.reset();
    if (state->c)
        xcb_disconnect(state->c);
}
