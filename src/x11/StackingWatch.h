// StackingWatch: keeps the overlay's windows above every other top-level window while it lives.
// Never maps, moves, resizes or focuses a window, and never restacks another program's windows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class StackingWatch {
public:
    /// Watches the root window's children on a connection of its own to $DISPLAY. Whenever an
    /// application window or frame of another program ends up above one of windows and shows
    /// (mapped, restacked, or handed back to the root by a window manager that died, which puts
    /// it on top), windows are raised again. Override-redirect windows of other programs may
    /// stay above. Needs Qt's xcb platform; otherwise it does nothing.
    explicit StackingWatch(std::vector<std::uint32_t> windows);
    ~StackingWatch();
    StackingWatch(const StackingWatch&) = delete;
    StackingWatch& operator=(const StackingWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};
