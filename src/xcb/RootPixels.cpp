// RootPixels: GetImage on the root in strips of a few hundred kilobytes, several requests in
// flight. One whole-screen request makes the server and us each allocate the full image, which
// costs far more than the copy itself; strips reuse small buffers while the server fills the
// next one on the other core.
#include "xcb/RootPixels.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <xcb/xcb.h>

namespace {

/// Bytes per strip and strips requested ahead; measured on a 5120 × 2880 screen.
constexpr int stripBytes = 256 * 1024;
constexpr std::size_t stripsInFlight = 4;

/// The pixmap format the server uses for a depth: 32 bits per pixel, padded to 32, or nothing.
bool fourBytesPerPixel(const xcb_setup_t* setup, std::uint8_t depth)
{
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    return false;
}

const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data;
    return nullptr;
}

} // namespace

std::variant<std::unique_ptr<RootPixels>, RootPixels::Failure> RootPixels::open()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return Failure{true, "连不上显示服务器"};
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    const xcb_visualtype_t* visual = screen ? rootVisual(screen) : nullptr;
    // 24-bit colour in 32-bit pixels, least significant byte first: B, G, R, unused in memory.
    // Other layouts (16-bit or 30-bit colour, big-endian servers) are not read.
    const bool usable = visual && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                        (screen->root_depth == 24 || screen->root_depth == 32) &&
                        fourBytesPerPixel(setup, screen->root_depth) && visual->red_mask == 0xff0000 &&
                        visual->green_mask == 0x00ff00 && visual->blue_mask == 0x0000ff;
    if (!usable) {
        const int depth = screen ? screen->root_depth : 0;
        xcb_disconnect(connection);
        return Failure{false, "不支持这台显示器的像素格式（色深 " + std::to_string(depth) + "）"};
    }
    return std::unique_ptr<RootPixels>(new RootPixels(connection, screenNumber, screen->root,
                                                      screen->width_in_pixels, screen->height_in_pixels));
}

RootPixels::RootPixels(xcb_connection_t* connection, int screenNumber, std::uint32_t root, int width,
                       int height)
    : server(connection), screen(screenNumber), root(root), rootWidth(width), rootHeight(height)
{
}

RootPixels::~RootPixels()
{
    xcb_disconnect(server);
}

std::optional<std::string> RootPixels::read(const PixelRect& area, const RowSink& sink)
{
    if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 || area.x + area.width > rootWidth ||
        area.y + area.height > rootHeight)
        return std::string("要读取的区域不在屏幕内");
    xcb_connection_t* connection = server;
    const int rowBytes = area.width * 4;
    const int stripRows = std::max(1, stripBytes / rowBytes);

    struct Strip {
        xcb_get_image_cookie_t cookie;
        int rows;
    };
    std::deque<Strip> inFlight;
    int requested = 0;
    const auto requestMore = [&] {
        while (requested < area.height && inFlight.size() < stripsInFlight) {
            const int rows = std::min(stripRows, area.height - requested);
            inFlight.push_back({xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                                              std::int16_t(area.x), std::int16_t(area.y + requested),
                                              std::uint16_t(area.width), std::uint16_t(rows), ~0u),
                                rows});
            requested += rows;
        }
        xcb_flush(connection);
    };
    // Replies of strips already requested are read and dropped on every way out.
    const auto discardRest = [&] {
        for (const Strip& strip : inFlight)
            xcb_discard_reply(connection, strip.cookie.sequence);
        inFlight.clear();
    };

    requestMore();
    while (!inFlight.empty()) {
        const Strip strip = inFlight.front();
        inFlight.pop_front();
        requestMore();
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, strip.cookie, &error);
        if (!reply) {
            const int code = error ? error->error_code : 0;
            std::free(error);
            discardRest();
            return xcb_connection_has_error(connection)
                       ? std::string("与显示服务器的连接断了")
                       : "显示服务器拒绝读取屏幕（X 错误 " + std::to_string(code) + "）";
        }
        const std::uint8_t* data = xcb_get_image_data(reply);
        const bool complete = xcb_get_image_data_length(reply) >= rowBytes * strip.rows;
        bool more = complete;
        for (int row = 0; more && row < strip.rows; ++row)
            more = sink(data + std::size_t(row) * std::size_t(rowBytes));
        std::free(reply);
        if (!complete) {
            discardRest();
            return std::string("显示服务器返回的像素不完整");
        }
        if (!more) {
            discardRest();
            return std::string("读取被中止");
        }
    }
    return std::nullopt;
}
