// mirrowen_xcb_freeze_alone: the floor of a freeze on X11, the least any capture can do before the
// user sees every monitor frozen and dimmed: start a process, read the root's pixels, paint them
// once. No Qt, no file, no second process: one connection reads the root strip by strip into a
// buffer shared with the server (MIT-SHM), dims it in place, and one full-screen override-redirect
// window shows it with one request once exposed. Escape ends it with 10, as a cancelled capture.
// "--times FILE" appends one line per run to FILE: the monotonic clock in milliseconds at main,
// once connected, once the pixels are read, once the window is exposed and once the paint is
// on screen (the server has answered after it). "--exit" returns at main, after writing the
// first figure: the process start alone. Other arguments are ignored.
#include "xcb/RootPixels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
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

} // namespace

int main(int argc, char** argv)
{
    std::vector<double> times{monotonicMs()};
    std::string timesPath;
    bool exitAtMain = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc)
            timesPath = argv[++i];
        else if (std::strcmp(argv[i], "--exit") == 0)
            exitAtMain = true;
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

    // Dimmed as the overlay dims: 45 % black over the picture.
    std::uint8_t* row = image;
    const auto problem = root.read({0, 0, width, height}, [&](const std::uint8_t* bgrx) {
        for (int i = 0; i < width * 4; ++i)
            row[i] = std::uint8_t((bgrx[i] * 141u) >> 8);
        row += std::size_t(width) * 4;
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
            std::free(xcb_grab_keyboard_reply(
                c,
                xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr));
        } else if (type == XCB_KEY_PRESS &&
                   reinterpret_cast<xcb_key_press_event_t*>(event)->detail == escapeKeycode) {
            code = 10;
        }
        std::free(event);
        if (code == 10)
            break;
    }
    xcb_shm_detach(c, shared);
    ::shmdt(image);
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return code;
}
