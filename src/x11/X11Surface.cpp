// X11Surface: every surface paints over one connection of ours, a band of about a megabyte at a
// time. Where the server can share memory with us (MIT-SHM with file descriptors), the bands
// are painted straight into two small shared buffers that the server copies from in turn;
// elsewhere they go as plain PutImage requests. A frame-sized shared buffer, as Qt's backing
// store uses, would be fresh memory that both we and the server first touch page by page, which
// costs more than the copies on machines where a page fault is slow; the band buffers stay warm.
#include "x11/X11Surface.h"

#include "x11/BandPainter.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

/// Bytes of pixels per band: big enough that per-request costs vanish, small enough to stay in
/// the caches and to let the server copy one band while we paint the next.
constexpr int bandBytes = 1 << 20;
/// Shared band buffers used in turn: one is painted while the server copies the other.
constexpr int sharedBandCount = 2;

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

/// Band buffers in memory shared with the X server, used in turn. A buffer is handed out again
/// only once the server has copied what was last put from it.
class SharedBands {
public:
    struct Band {
        xcb_shm_seg_t segment = 0;
        std::uint32_t* pixels = nullptr;
        /// A round trip sent after the band's last put: its reply means the server is done with it.
        std::optional<xcb_get_input_focus_cookie_t> fence;
    };

    /// Buffers of `bytes` each, or nothing when the server cannot share memory with us (another
    /// machine, or no MIT-SHM 1.2).
    static std::unique_ptr<SharedBands> attach(xcb_connection_t* c, std::size_t bytes)
    {
        const Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr), &std::free);
        if (!version || version->major_version < 1 ||
            (version->major_version == 1 && version->minor_version < 2))
            return nullptr;
        auto shared = std::unique_ptr<SharedBands>(new SharedBands(c, bytes));
        for (int i = 0; i < sharedBandCount; ++i) {
            const int fd = ::memfd_create("mirrowen-band", MFD_CLOEXEC);
            if (fd < 0)
                return nullptr;
            void* memory = MAP_FAILED;
            if (::ftruncate(fd, off_t(bytes)) == 0)
                memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (memory == MAP_FAILED) {
                ::close(fd);
                return nullptr;
            }
            Band band;
            band.pixels = static_cast<std::uint32_t*>(memory);
            band.segment = xcb_generate_id(c);
            // xcb passes the descriptor on and closes it.
            const xcb_void_cookie_t attached = xcb_shm_attach_fd_checked(c, band.segment, fd, 1);
            if (xcb_generic_error_t* error = xcb_request_check(c, attached)) {
                std::free(error);
                ::munmap(memory, bytes);
                return nullptr;
            }
            shared->bands.push_back(band);
        }
        return shared;
    }

    ~SharedBands()
    {
        for (Band& band : bands) {
            if (band.fence)
                xcb_discard_reply(c, band.fence->sequence);
            xcb_shm_detach(c, band.segment);
            ::munmap(band.pixels, bytes);
        }
    }
    SharedBands(const SharedBands&) = delete;
    SharedBands& operator=(const SharedBands&) = delete;

    /// The next buffer, once the server has copied what it last held.
    Band& next()
    {
        Band& band = bands[turn];
        turn = (turn + 1) % bands.size();
        if (band.fence) {
            std::free(xcb_get_input_focus_reply(c, *band.fence, nullptr));
            band.fence.reset();
        }
        return band;
    }

    /// To be called after each put from band.
    void fence(Band& band) { band.fence = xcb_get_input_focus(c); }

private:
    SharedBands(xcb_connection_t* c, std::size_t bytes) : c(c), bytes(bytes) {}

    xcb_connection_t* c;
    std::size_t bytes;
    std::vector<Band> bands;
    std::size_t turn = 0;
};

} // namespace

/// The connection every surface paints over, with what they share: the band painter and its
/// buffers, and the reading of the exposures of every surface's window.
struct SurfaceLink {
    xcb_connection_t* c = nullptr;
    std::unique_ptr<BandPainter> painter;
    std::unique_ptr<SharedBands> shared;
    /// A band's part of its rows, packed, for a PutImage request when it is narrower than them.
    std::vector<std::uint32_t> packed;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<X11Surface::State*> surfaces;

    /// The process's link, made on first use and gone with the last surface; nothing when no
    /// connection can be made.
    static std::shared_ptr<SurfaceLink> get();

    ~SurfaceLink()
    {
        notifier.reset();
        shared.reset();
        if (c)
            xcb_disconnect(c);
    }

    void readEvents();
};

struct X11Surface::State {
    std::shared_ptr<SurfaceLink> link;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 24;
    QSize size;
    QPointer<QWidget> host;
    std::function<void(const QRegion&)> exposed;
    /// Exposures are asked for only after the first paint: the one that mapping the window
    /// brings would only repeat it.
    bool exposuresSelected = false;
    QRegion pendingExposure;

    ~State()
    {
        if (!link)
            return;
        std::erase(link->surfaces, this);
        if (window != XCB_WINDOW_NONE)
            xcb_destroy_window(link->c, window);
        if (gc)
            xcb_free_gc(link->c, gc);
        xcb_flush(link->c);
    }

    double devicePixelRatio() const { return host ? host->devicePixelRatioF() : 1.0; }

    void expose(const xcb_expose_event_t& event)
    {
        pendingExposure += QRect(event.x, event.y, event.width, event.height);
        if (event.count != 0)
            return;
        const double dpr = devicePixelRatio();
        QRegion logical;
        for (const QRect& r : pendingExposure)
            logical += BandPainter::logicalRect(r, dpr);
        pendingExposure = QRegion();
        if (exposed && !logical.isEmpty())
            exposed(logical);
    }

    /// Sends one painted band: from the shared buffer it was painted in, else as a request.
    void put(const QRect& area, const std::uint32_t* pixels, int stride, SharedBands::Band* sharedBand)
    {
        xcb_connection_t* c = link->c;
        if (sharedBand) {
            xcb_shm_put_image(c, window, gc, std::uint16_t(stride), std::uint16_t(area.height()),
                              std::uint16_t(area.x()), 0, std::uint16_t(area.width()),
                              std::uint16_t(area.height()), std::int16_t(area.x()), std::int16_t(area.y()),
                              depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, sharedBand->segment, 0);
            link->shared->fence(*sharedBand);
            return;
        }
        if (stride != area.width()) {
            link->packed.resize(std::size_t(area.width()) * std::size_t(area.height()));
            for (int row = 0; row < area.height(); ++row)
                std::copy_n(pixels + std::size_t(row) * std::size_t(stride), area.width(),
                            link->packed.data() + std::size_t(row) * std::size_t(area.width()));
            pixels = link->packed.data();
        }
        // The request is written out or copied before xcb returns, so the band can be reused.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, std::uint16_t(area.width()),
                      std::uint16_t(area.height()), std::int16_t(area.x()), std::int16_t(area.y()), 0, depth,
                      std::uint32_t(area.width()) * std::uint32_t(area.height()) * 4,
                      reinterpret_cast<const std::uint8_t*>(pixels));
    }
};

std::shared_ptr<SurfaceLink> SurfaceLink::get()
{
    static std::weak_ptr<SurfaceLink> current;
    if (std::shared_ptr<SurfaceLink> link = current.lock())
        return link;
    auto link = std::make_shared<SurfaceLink>();
    link->c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(link->c))
        return nullptr;
    // A band and its request header fit in the largest request the server takes.
    const std::uint64_t maxRequest = std::uint64_t(xcb_get_maximum_request_length(link->c)) * 4;
    link->painter = std::make_unique<BandPainter>(int(std::min<std::uint64_t>(bandBytes, maxRequest - 64)));
    link->shared = SharedBands::attach(link->c, std::size_t(link->painter->bandBytes()));
    SurfaceLink* l = link.get();
    link->notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(link->c), QSocketNotifier::Read);
    QObject::connect(link->notifier.get(), &QSocketNotifier::activated, [l] { l->readEvents(); });
    current = link;
    return link;
}

void SurfaceLink::readEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_EXPOSE) {
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            for (X11Surface::State* surface : surfaces)
                if (surface->window == expose->window)
                    surface->expose(*expose);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(c))
        notifier->setEnabled(false);
}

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

    std::shared_ptr<SurfaceLink> link = SurfaceLink::get();
    if (!link)
        return nullptr;
    xcb_connection_t* c = link->c;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), nullptr), &std::free);
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), nullptr), &std::free);
    if (!attributes || !geometry || !takesXrgb(xcb_get_setup(c), attributes->visual, geometry->depth))
        return nullptr;

    auto state = std::make_unique<State>();
    state->link = link;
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
    link->surfaces.push_back(state.get());
    return std::unique_ptr<X11Surface>(new X11Surface(std::move(state)));
}

void X11Surface::together(const std::function<void()>& paint)
{
    const std::shared_ptr<SurfaceLink> link = SurfaceLink::get();
    if (!link || xcb_connection_has_error(link->c)) {
        paint();
        return;
    }
    xcb_grab_server(link->c);
    xcb_flush(link->c);
    struct Ungrab {
        xcb_connection_t* c;
        ~Ungrab()
        {
            xcb_ungrab_server(c);
            xcb_flush(c);
        }
    } ungrab{link->c};
    paint();
}

void X11Surface::present(const QRegion& region, const PaintFunction& paint)
{
    State& s = *state;
    SurfaceLink& link = *s.link;
    if (!s.host || xcb_connection_has_error(link.c))
        return;
    const double dpr = s.devicePixelRatio();
    const QSize device(qRound(s.host->width() * dpr), qRound(s.host->height() * dpr));
    if (device != s.size && !device.isEmpty()) {
        const std::uint32_t extent[] = {std::uint32_t(device.width()), std::uint32_t(device.height())};
        xcb_configure_window(link.c, s.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent);
        s.size = device;
    }
    SharedBands::Band* sharedBand = nullptr;
    BandPainter::BufferSource buffers;
    if (link.shared)
        buffers = [&] {
            sharedBand = &link.shared->next();
            return sharedBand->pixels;
        };
    link.painter->paint(
        region, dpr, device, paint,
        [&](const QRect& area, const std::uint32_t* pixels, int stride) {
            s.put(area, pixels, stride, sharedBand);
        },
        buffers);
    if (!s.exposuresSelected) {
        const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
        xcb_change_window_attributes(link.c, s.window, XCB_CW_EVENT_MASK, &mask);
        s.exposuresSelected = true;
    }
    xcb_flush(link.c);
}
