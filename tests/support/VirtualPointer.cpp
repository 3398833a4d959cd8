// VirtualPointer: a pointer for a Wayland session that has none (a headless compositor), driven
// line by line on standard input. Never draws, never reads the keyboard.
//
//   move X Y    the pointer to (X, Y) in layout coordinates (logical pixels, the outputs'
//               positions as the compositor lays them out)
//   down / up [right]
//               the left (or the right) button pressed / released
//   quit        ends
//
// Each line is answered on standard output once the compositor has handled it (a round trip after
// the request): "ok", or "error <why>" for a line it could not carry out.
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <linux/input-event-codes.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wayland-client.h>

namespace {

/// An output's place in the layout, as xdg-output reports it in logical pixels.
struct Output {
    uint32_t name = 0; // the registry's name, to notice its removal
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
};

struct Client {
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
};

void logicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
}

void logicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* o = static_cast<Output*>(data);
    o->width = width;
    o->height = height;
}

void ignoreDone(void*, zxdg_output_v1*) {}
void ignoreName(void*, zxdg_output_v1*, const char*) {}
void ignoreDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener xdgOutputListener = {logicalPosition, logicalSize, ignoreDone, ignoreName,
                                                   ignoreDescription};

void watchOutput(Client& client, Output& o)
{
    if (!client.outputManager || o.xdgOutput)
        return;
    o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(client.outputManager, o.output);
    zxdg_output_v1_add_listener(o.xdgOutput, &xdgOutputListener, &o);
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto& client = *static_cast<Client*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !client.seat) {
        client.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        client.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        // Version 2 and later send logical sizes that account for the output's scale.
        client.outputManager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
        for (auto& o : client.outputs)
            watchOutput(client, *o);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto o = std::make_unique<Output>();
        o->name = name;
        o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        watchOutput(client, *o);
        client.outputs.push_back(std::move(o));
    }
}

void globalRemove(void* data, wl_registry*, uint32_t name)
{
    auto& outputs = static_cast<Client*>(data)->outputs;
    const auto gone =
        std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o->name == name; });
    if (gone == outputs.end())
        return;
    if ((*gone)->xdgOutput)
        zxdg_output_v1_destroy((*gone)->xdgOutput);
    wl_output_destroy((*gone)->output);
    outputs.erase(gone);
}

const wl_registry_listener registryListener = {global, globalRemove};

uint32_t milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/// The box around every output: an absolute motion is a fraction of it.
struct Layout {
    int x = 0, y = 0, width = 0, height = 0;
};

Layout layoutOf(const Client& client)
{
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const auto& o : client.outputs) {
        if (o->width <= 0 || o->height <= 0)
            continue; // disabled, or not described yet
        left = std::min(left, o->x);
        top = std::min(top, o->y);
        right = std::max(right, o->x + o->width);
        bottom = std::max(bottom, o->y + o->height);
    }
    if (left > right)
        return {};
    return {left, top, right - left, bottom - top};
}

void answer(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "mirrowen_wlpointer: cannot connect to the Wayland display\n");
        return 1;
    }
    Client client;
    client.registry = wl_display_get_registry(display);
    wl_registry_add_listener(client.registry, &registryListener, &client);
    // Globals, then the outputs' xdg-output descriptions.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!client.pointerManager || !client.outputManager) {
        std::fprintf(stderr, "mirrowen_wlpointer: the compositor offers no %s\n",
                     client.pointerManager ? "xdg-output" : "virtual pointer");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(client.pointerManager, client.seat);
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "mirrowen_wlpointer: the compositor refused a virtual pointer\n");
        return 1;
    }
    answer("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit")
            break;
        if (command == "move") {
            long x = 0, y = 0;
            if (!(words >> x >> y)) {
                answer("error usage: move X Y");
                continue;
            }
            const Layout layout = layoutOf(client);
            if (layout.width <= 0 || x < layout.x || y < layout.y || x > layout.x + layout.width ||
                y > layout.y + layout.height) {
                answer("error outside the layout");
                continue;
            }
            zwlr_virtual_pointer_v1_motion_absolute(
                pointer, milliseconds(), static_cast<uint32_t>(x - layout.x),
                static_cast<uint32_t>(y - layout.y), static_cast<uint32_t>(layout.width),
                static_cast<uint32_t>(layout.height));
        } else if (command == "down" || command == "up") {
            std::string which;
            words >> which;
            if (!which.empty() && which != "right") {
                answer("error usage: down|up [right]");
                continue;
            }
            zwlr_virtual_pointer_v1_button(pointer, milliseconds(), which.empty() ? BTN_LEFT : BTN_RIGHT,
                                           command == "down" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                             : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "wheel") {
            // Notches of an ordinary wheel, positive away from the user (Qt's sign), negative
            // towards; Wayland's axis runs the other way.
            long notches = 0;
            if (!(words >> notches) || notches == 0) {
                answer("error usage: wheel N");
                continue;
            }
            zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
            zwlr_virtual_pointer_v1_axis_discrete(pointer, milliseconds(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                                  wl_fixed_from_int(int(-15 * notches)), int32_t(-notches));
        } else {
            answer("error unknown command: " + command);
            continue;
        }
        zwlr_virtual_pointer_v1_frame(pointer);
        // Requests are handled in order: once the round trip's answer is back, so is the event.
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "mirrowen_wlpointer: the connection to the compositor is lost\n");
            return 1;
        }
        answer("ok");
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(client.pointerManager);
    while (!client.outputs.empty())
        globalRemove(&client, client.registry, client.outputs.back()->name);
    zxdg_output_manager_v1_destroy(client.outputManager);
    if (client.seat)
        wl_seat_destroy(client.seat);
    wl_registry_destroy(client.registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
