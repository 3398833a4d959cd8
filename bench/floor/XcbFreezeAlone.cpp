// mirrowen_xcb_freeze_alone: the floor of a freeze on X11, the least any capture can do before the
// user sees every monitor frozen and dimmed: start a process, read the root's pixels, paint them
// once. No Qt, no file, no second process: one connection reads the root strip by strip into a
// buffer shared with the server (MIT-SHM), dims it in place, and one full-screen override-redirect
// window shows it with one request once exposed. Escape ends it with 10, as a cancelled capture.
// "--in-server" asks the server to do it all instead, nothing crossing the connection: the root
// copied into a pixmap, the pixmap dimmed with XRender, and the window's background the
// pixmap, so the server paints it as it maps the window.
// "--times FILE" appends one line per run to FILE: the monotonic clock in milliseconds at main,
// once connected, once the pixels are read (in the server: copied and dimmed), once the window
// is exposed and once the paint is on screen (the server has answered after it). "--exit"
// returns at main, after writing the first figure: the process start alone. Other arguments
// are ignored.
#include "xcb/RootPixels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

/// The keycode of Escape in the default keymap of Xvfb and of most servers.
constexpr xcb_keycode_t escapeKeycode = 9;

/// XRender's picture format for pixmaps of depth, or 0.
xcb_render_pictformat_t formatOfDepth(xcb_connection_t* c, std::uint8_t depth)
{
    auto* formats = xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    xcb_render_pictformat_t found = 0;
    if (formats)
        for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem && !found;
             xcb_render_pictforminfo_next(&it))
            if (it.data->depth == depth && it.data->type == XCB_RENDER_PICT_TYPE_DIRECT)
                found = it.data->id;
    std::free(formats);
    return found;
}

/// Waits for Escape on window, the keyboard grabbed; 10 then, 1 when the connection ends.
int untilEscape(xcb_connection_t* c, xcb_window_t window)
{
    std::free(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool escape = (event->response_type & 0x7f) == XCB_KEY_PRESS &&
                            reinterpret_cast<xcb_key_press_event_t*>(event)->detail == escapeKeycode;
        std::free(event);
        if (escape)
            return 10;
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<double> times{monotonicMs()};
    std::string timesPath;
    bool exitAtMain = false;
    bool inServer = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc)
            timesPath = argv[++i];
        else if (std::strcmp(argv[i], "--exit") == 0)
            exitAtMain = true;
        else if (std::strcmp(argv[i], "--in-server") == 0)
            inServer = true;
    }
    const auto writeTimes = [&] {
        if (timesPath.empty())
            return;
        if (std::FILE* file = std::fopen(timesPath.c_str(), "a")) {
            for (const double t : times)
                std::fprintf(file, "%.3f ", t);
            std::fputc('\n', file);
            std::fclose(file);
        }
    };
    if (exitAtMain) {
        writeTimes();
        return 0;
    }

    auto opened = RootPixels::open();
    auto* pixels = std::get_if<std::unique_ptr<RootPixels>>(&opened);
    if (!pixels)
        return 1;
    RootPixels& root = **pixels;
    xcb_connection_t* c = root.connection();
    times.push_back(monotonicMs());
    const int width = root.width(), height = root.height();
    if (inServer) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_pixmap_t frozen = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, frozen, screen->root, std::uint16_t(width),
                          std::uint16_t(height));
        const xcb_gcontext_t copier = xcb_generate_id(c);
        const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        xcb_create_gc(c, copier, frozen, XCB_GC_SUBWINDOW_MODE, &inferiors);
        xcb_copy_area(c, screen->root, frozen, copier, 0, 0, 0, 0, std::uint16_t(width),
                      std::uint16_t(height));
        const xcb_render_picture_t picture = xcb_generate_id(c);
        xcb_render_create_picture(c, picture, frozen, formatOfDepth(c, screen->root_depth), 0, nullptr);
        const xcb_render_color_t dark{0, 0, 0, std::uint16_t(0.45 * 0xffff)};
        const xcb_rectangle_t all{0, 0, std::uint16_t(width), std::uint16_t(height)};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, picture, dark, 1, &all);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        times.push_back(monotonicMs());
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {frozen, 1, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, std::uint16_t(width),
                          std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // Mapped with its background: painted by the server before it answered.
        times.push_back(monotonicMs());
        times.push_back(times.back());
        writeTimes();
        const int code = untilEscape(c, window);
        xcb_destroy_window(c, window);
        xcb_render_free_picture(c, picture);
        xcb_free_pixmap(c, frozen);
        xcb_flush(c);
        return code;
    }
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const int segment = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment < 0)
        return 1;
    auto* image = static_cast<std::uint8_t*>(::shmat(segment, nullptr, 0));
    ::shmctl(segment, IPC_RMID, nullptr); // gone once both sides have detached
    if (image == reinterpret_cast<std::uint8_t*>(-1))
        return 1;
    const xcb_shm_seg_t shared = xcb_generate_id(c);
    xcb_shm_attach(c, shared, std::uint32_t(segment), 1);

    // Dimmed as the overlay dims, 45 % black over the picture (141 / 256 of each channel), two
    // channels a multiplication so that the compiler can do many pixels at once.
    auto* row = reinterpret_cast<std::uint32_t*>(image);
    const auto problem = root.read({0, 0, width, height}, [&](const std::uint8_t* bgrx) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(bgrx);
        for (int i = 0; i < width; ++i) {
            const std::uint32_t p = in[i];
            row[i] =
                ((((p & 0xff00ffu) * 141u) >> 8) & 0xff00ffu) | ((((p & 0xff00u) * 141u) >> 8) & 0xff00u);
        }
        row += width;
        return true;
    });
    if (problem)
        return 1;
    times.push_back(monotonicMs());

    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_flush(c);

    int code = 1;
    bool painted = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_EXPOSE && !painted) {
            times.push_back(monotonicMs());
            xcb_shm_put_image(c, window, gc, std::uint16_t(width), std::uint16_t(height), 0, 0,
                              std::uint16_t(width), std::uint16_t(height), 0, 0, screen->root_depth,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shared, 0);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            times.push_back(monotonicMs());
            painted = true;
            writeTimes();
            code = untilEscape(c, window);
        }
        std::free(event);
        if (painted)
            break;
    }
    xcb_shm_detach(c, shared);
    ::shmdt(image);
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return code;
}
