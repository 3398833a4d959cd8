// FakeInput: a pointer and a keyboard for a headless KWin, which has neither, through KWin's own
// fake input protocol (org_kde_kwin_fake_input); driven line by line on standard input. KWin
// offers the protocol only to programs whose desktop entry asks for it
// (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input). Never draws, never reads input.
//
//   move X Y    the pointer to (X, Y) in layout coordinates (logical pixels)
//   down / up   the left button pressed / released
//   key NAME    a key pressed and released: Return, Escape
//   quit        ends
//
// Each line is answered on standard output once the compositor has handled it (a round trip after
// the request): "ok", or "error <why>" for a line it could not carry out.
#include "fake-input-client-protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <linux/input-event-codes.h>
#include <sstream>
#include <string>
#include <wayland-client.h>

namespace {

struct Client {
    org_kde_kwin_fake_input* input = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto& client = *static_cast<Client*>(data);
    // Version 4 brings absolute motion and keys.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        client.input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

void answer(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

/// The evdev code of a key by its xkb name, or 0.
uint32_t keyCode(const std::string& name)
{
    if (name == "Return")
        return KEY_ENTER;
    if (name == "Escape")
        return KEY_ESC;
    return 0;
}

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "mirrowen_kwininput: cannot connect to the Wayland display\n");
        return 1;
    }
    Client client;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &client);
    wl_display_roundtrip(display);
    if (!client.input) {
        std::fprintf(stderr, "mirrowen_kwininput: KWin offers this program no fake input (version 4)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(client.input, "mirrowen tests", "drives a headless session");
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "mirrowen_kwininput: KWin refused the fake input\n");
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
            double x = 0, y = 0;
            if (!(words >> x >> y)) {
                answer("error usage: move X Y");
                continue;
            }
            org_kde_kwin_fake_input_pointer_motion_absolute(client.input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (command == "down" || command == "up") {
            org_kde_kwin_fake_input_button(client.input, BTN_LEFT,
                                           command == "down" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                             : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "key") {
            std::string name;
            words >> name;
            const uint32_t code = keyCode(name);
            if (code == 0) {
                answer("error unknown key: " + name);
                continue;
            }
            org_kde_kwin_fake_input_keyboard_key(client.input, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            org_kde_kwin_fake_input_keyboard_key(client.input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
        } else {
            answer("error unknown command: " + command);
            continue;
        }
        // Requests are handled in order: once the round trip's answer is back, so is the event.
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "mirrowen_kwininput: the connection to KWin is lost\n");
            return 1;
        }
        answer("ok");
    }
    org_kde_kwin_fake_input_destroy(client.input);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
