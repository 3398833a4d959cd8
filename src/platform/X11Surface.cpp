// X11Surface: the window's pixels go to the server as plain PutImage requests of about a
// megabyte each, painted into one reused band buffer. Shared memory would need a fresh
// frame-sized segment that both we and the server first touch page by page, which costs more
// than the copies on machines where a page fault is slow; plain requests reuse warm buffers at
// both ends.
#include "platform/X11Surface.h"

#include "platform/BandPainter.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

/// Bytes of pixels per request: big enough that request overhead vanishes, small enough to
/// stay in the caches and to let the server copy one band while we paint the next.
constexpr int bandBytes = 1 << 20;

/// Surfaces are painted on the GUI thread, one at a time: one band buffer serves them all and
/// stays warm from window to window.
std::shared_ptr<BandPainter> sharedPainter(int maxBandBytes)
{
    static std::weak_ptr<BandPainter> shared;
    std::shared_ptr<BandPainter> painter = shared.lock();
    if (!painter) {
        painter = std::make_shared<BandPainter>(maxBandBytes);
        shared = painter;
    }
    return painter;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

/// Whether pixels of the window's depth and visual are 32-bit xRGB in this machine's byte order.
bool takesXrgb(const xcb_setup_t* setup, xcb_visualid_t visual, std::uint8_t depth)
{
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (setup->image_byte_order != (little ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    bool thirtyTwoBits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        thirtyTwoBits = thirtyTwoBits || (f.data->depth == depth && f.data->bits_per_pixel == 32);
    if (!thirtyTwoBits)
        return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return d.data->depth == depth && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
    return false;
}

} // namespace

struct X11Surface::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 24;
    QSize size;
    QPointer<QWidget> host;
    std::function<void(const QRegion&)> exposed;
    std::shared_ptr<BandPainter> painter;
    std::unique_ptr<QSocketNotifier> notifier;
    /// Exposures are asked for only after the first paint: the one that mapping the window
    /// brings would only repeat it.
    bool exposuresSelected = false;
    QRegion pendingExposure;

    ~State()
    {
        notifier.reset();
        if (!c)
            return;
        if (window != XCB_WINDOW_NONE)
            xcb_destroy_window(c, window);
        if (gc)
            xcb_free_gc(c, gc);
        xcb_disconnect(c);
    }

    double devicePixelRatio() const { return host ? host->devicePixelRatioF() : 1.0; }

    void readEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_EXPOSE) {
                const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
                if (expose->window == window) {
                    pendingExposure += QRect(expose->x, expose->y, expose->width, expose->height);
                    if (expose->count == 0)
                        reportExposure();
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            notifier->setEnabled(false);
    }

    void reportExposure()
    {
        const double dpr = devicePixelRatio();
        QRegion logical;
        for (const QRect& r : pendingExposure)
            logical += QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr).toAlignedRect();
        pendingExposure = QRegion();
        if (exposed && !logical.isEmpty())
            exposed(logical);
    }
};

X11Surface::X11Surface(std::unique_ptr<State> state) : state(std::move(state)) {}

X11Surface::~X11Surface() = default;

std::unique_ptr<X11Surface> X11Surface::over(QWidget& host, std::function<void(const QRegion&)> exposed)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    const auto parent = xcb_window_t(host.winId());
    // The parent was made on Qt's connection; our requests name it only once the server has it.
    xcb_connection_t* qt = x11->connection();
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));

    auto state = std::make_unique<State>();
    state->c = xcb_connect(nullptr, nullptr);
    xcb_connection_t* c = state->c;
    if (xcb_connection_has_error(c))
        return nullptr;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), nullptr), &std::free);
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), nullptr), &std::free);
    if (!attributes || !geometry || !takesXrgb(xcb_get_setup(c), attributes->visual, geometry->depth))
        return nullptr;

    // A band and its request header fit in the largest request the server takes.
    const std::uint64_t maxRequest = std::uint64_t(xcb_get_maximum_request_length(c)) * 4;
    state->painter = sharedPainter(int(std::min<std::uint64_t>(bandBytes, maxRequest - 64)));
    state->depth = geometry->depth;
    state->size = QSize(geometry->width, geometry->height);
    state->host = &host;
    state->exposed = std::move(exposed);
    state->window = xcb_generate_id(c);
    // No background: nothing is drawn over the pixels before we paint them.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, parent, 0, 0, geometry->width, geometry->height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY, values);
    state->gc = xcb_generate_id(c);
    xcb_create_gc(c, state->gc, state->window, 0, nullptr);
    xcb_map_window(c, state->window);
    xcb_flush(c);

    State* s = state.get();
    state->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [s] { s->readEvents(); });
    return std::unique_ptr<X11Surface>(new X11Surface(std::move(state)));
}

void X11Surface::present(const QRegion& region, const PaintFunction& paint)
{
    State& s = *state;
    if (!s.host || xcb_connection_has_error(s.c))
        return;
    const double dpr = s.devicePixelRatio();
    const QSize device(qRound(s.host->width() * dpr), qRound(s.host->height() * dpr));
    if (device != s.size && !device.isEmpty()) {
        const std::uint32_t extent[] = {std::uint32_t(device.width()), std::uint32_t(device.height())};
        xcb_configure_window(s.c, s.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent);
        s.size = device;
    }
    s.painter->paint(region, dpr, device, paint, [&s](const QRect& area, const std::uint32_t* pixels) {
        // The request is written out or copied before xcb returns, so the band can be reused.
        xcb_put_image(s.c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.window, s.gc, std::uint16_t(area.width()),
                      std::uint16_t(area.height()), std::int16_t(area.x()), std::int16_t(area.y()), 0,
                      s.depth, std::uint32_t(area.width()) * std::uint32_t(area.height()) * 4,
                      reinterpret_cast<const std::uint8_t*>(pixels));
    });
    if (!s.exposuresSelected) {
        const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
        xcb_change_window_attributes(s.c, s.window, XCB_CW_EVENT_MASK, &mask);
        s.exposuresSelected = true;
    }
    xcb_flush(s.c);
}
