// X11Scrolling: the shapes go over Qt's own connection, in order with Qt's requests on the same
// windows; the pixels and the wheel over a connection of ours, whose round trips leave Qt's
// event queue alone.
#include "x11/X11Scrolling.h"

#include "desktop/ScreenCoordinates.h"
#include "x11/FloatingWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

// Within the role's namespace: the folder's files are compiled together, and these helpers'
// names are common ones.
namespace X11Scrolling {
namespace {

/// How long a compositing manager takes to show a new hole: a few of its frames.
constexpr std::chrono::milliseconds compositorSettleTime{150};

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto r = reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/// The selection in the root window's pixels: its corners through the canvas mapping.
xcb_rectangle_t devicePixels(const Rect& region)
{
    const Point a = ScreenCoordinates::toDevice(region.origin());
    const Point b = ScreenCoordinates::toDevice({region.maxX(), region.maxY()});
    const auto x = std::lround(a.x);
    const auto y = std::lround(a.y);
    return {std::int16_t(x), std::int16_t(y), std::uint16_t(std::max(1L, std::lround(b.x) - x)),
            std::uint16_t(std::max(1L, std::lround(b.y) - y))};
}

/// The parts of a w × h window outside hole (window coordinates): at most four bands.
std::vector<xcb_rectangle_t> around(int w, int h, int hx, int hy, int hw, int hh)
{
    const int x0 = std::clamp(hx, 0, w), y0 = std::clamp(hy, 0, h);
    const int x1 = std::clamp(hx + hw, 0, w), y1 = std::clamp(hy + hh, 0, h);
    std::vector<xcb_rectangle_t> bands;
    const auto add = [&](int x, int y, int bw, int bh) {
        if (bw > 0 && bh > 0)
            bands.push_back({std::int16_t(x), std::int16_t(y), std::uint16_t(bw), std::uint16_t(bh)});
    };
    if (x1 <= x0 || y1 <= y0) {
        add(0, 0, w, h);
        return bands;
    }
    add(0, 0, w, y0);
    add(0, y1, w, h - y1);
    add(0, y0, x0, y1 - y0);
    add(x1, y0, w - x1, y1 - y0);
    return bands;
}

class X11ScrollingCapture final : public ScrollingCapture {
public:
    X11ScrollingCapture(xcb_connection_t* own, std::vector<QWidget*> windows, xcb_rectangle_t area)
        : c(own), windows(windows.begin(), windows.end()), area(area)
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        attachShared();
        reshape(true);
    }

    ~X11ScrollingCapture() override
    {
        reshape(false);
        if (segment) {
            xcb_shm_detach(c, segment);
            ::munmap(pixels, bytes());
        }
        xcb_disconnect(c);
    }

    std::optional<QImage> grab() override
    {
        if (std::chrono::steady_clock::now() < settled)
            return std::nullopt;
        if (segment) {
            auto r = reply(
                xcb_shm_get_image_reply(c,
                                        xcb_shm_get_image(c, root, area.x, area.y, area.width, area.height,
                                                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                                        nullptr));
            if (!r)
                return std::nullopt;
            return QImage(static_cast<const uchar*>(pixels), area.width, area.height,
                          qsizetype(area.width) * 4, QImage::Format_RGB32);
        }
        // No shared memory with the server (another machine): the same pixels as a plain request.
        auto r = reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, area.x, area.y, area.width, area.height, ~0u),
            nullptr));
        if (!r || xcb_get_image_data_length(r.get()) < int(bytes()))
            return std::nullopt;
        copy = QImage(area.width, area.height, QImage::Format_RGB32);
        for (int y = 0; y < area.height; ++y)
            std::memcpy(copy.scanLine(y), xcb_get_image_data(r.get()) + std::size_t(y) * area.width * 4,
                        std::size_t(area.width) * 4);
        return copy;
    }

    bool scroll(int steps) override
    {
        auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        if (!pointer)
            return false;
        // The wheel reaches the window under the pointer: it must be inside the opening.
        const bool inside = pointer->root_x >= area.x && pointer->root_x < area.x + area.width &&
                            pointer->root_y >= area.y && pointer->root_y < area.y + area.height;
        if (!inside)
            xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                                std::int16_t(area.x + area.width / 2), std::int16_t(area.y + area.height / 2),
                                0);
        const std::uint8_t button = steps > 0 ? 5 : 4;
        for (int i = 0; i < std::abs(steps); ++i) {
            xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, root, 0, 0, 0);
        }
        xcb_flush(c);
        return true;
    }

private:
    std::size_t bytes() const { return std::size_t(area.width) * area.height * 4; }

    void attachShared()
    {
        auto version = reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        if (!version || version->major_version < 1 ||
            (version->major_version == 1 && version->minor_version < 2))
            return;
        const int fd = ::memfd_create("mirrowen-scroll", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (::ftruncate(fd, off_t(bytes())) != 0) {
            ::close(fd);
            return;
        }
        void* mapped = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return;
        }
        const xcb_shm_seg_t id = xcb_generate_id(c);
        // The server takes the descriptor; ours closes with the request.
        if (auto error = reply(xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd, 0)))) {
            ::munmap(mapped, bytes());
            return;
        }
        segment = id;
        pixels = mapped;
    }

    /// Cuts the hole (open) or fills it again, in both the shown and the pointer's shape.
    void reshape(bool open)
    {
        xcb_connection_t* q = qtConnection();
        if (!q)
            return;
        for (const QPointer<QWidget>& window : windows) {
            if (!window)
                continue;
            const auto id = xcb_window_t(window->winId());
            if (open) {
                auto geometry = reply(xcb_get_geometry_reply(q, xcb_get_geometry(q, id), nullptr));
                auto place = reply(xcb_translate_coordinates_reply(
                    q, xcb_translate_coordinates(q, id, root, 0, 0), nullptr));
                if (!geometry || !place)
                    continue;
                const std::vector<xcb_rectangle_t> shown =
                    around(geometry->width, geometry->height, area.x - place->dst_x, area.y - place->dst_y,
                           area.width, area.height);
                for (xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
                    xcb_shape_rectangles(q, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                                         std::uint32_t(shown.size()), shown.data());
            } else {
                for (xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
                    xcb_shape_mask(q, XCB_SHAPE_SO_SET, kind, id, 0, 0, XCB_PIXMAP_NONE);
            }
        }
        xcb_flush(q);
        // Until a compositing manager has drawn the window below into the hole, the screen there
        // still shows the overlay.
        if (open && FloatingWindow::compositing())
            settled = std::chrono::steady_clock::now() + compositorSettleTime;
    }

    xcb_connection_t* c;
    std::vector<QPointer<QWidget>> windows;
    xcb_rectangle_t area;
    xcb_window_t root = 0;
    xcb_shm_seg_t segment = 0;
    void* pixels = nullptr;
    QImage copy;
    std::chrono::steady_clock::time_point settled;
};

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension)
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

} // namespace

void keepComposited(QWidget& window)
{
    xcb_connection_t* q = qtConnection();
    if (!q)
        return;
    const std::uint32_t two = 2;
    xcb_change_property(q, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()),
                        atom(q, "_NET_WM_BYPASS_COMPOSITOR"), XCB_ATOM_CARDINAL, 32, 1, &two);
    xcb_flush(q);
}

ScrollingOpening open(const std::vector<QWidget*>& windows, const Rect& region)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return ScrollingRefused{"连不上显示服务器"};
    }
    if (!hasExtension(c, &xcb_shape_id) || !hasExtension(c, &xcb_test_id) || !qtConnection()) {
        xcb_disconnect(c);
        return ScrollingRefused{"显示服务器没有 SHAPE 或 XTEST 扩展"};
    }
    return std::make_unique<X11ScrollingCapture>(c, windows, devicePixels(region));
}

} // namespace X11Scrolling
