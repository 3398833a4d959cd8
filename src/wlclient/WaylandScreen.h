// WaylandScreen: a Wayland compositor's outputs, where they lie in its layout, and, where it
// offers wlroots' screencopy, their pixels written straight into a raw frozen file or a region's
// pixels read again and again; where it offers wlroots' virtual pointer, a wheel. Plain C++
// over wayland-client, for mirrowen-capture, which starts no Qt application; knows nothing of
// canvases or overlays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace WaylandScreen {

/// A compositor answers at $WAYLAND_DISPLAY (connects and disconnects at once).
bool reachable();

/// An output's size in device pixels.
struct DeviceSize {
    int width = 0;
    int height = 0;

    bool operator==(const DeviceSize&) const = default;
};

/// One output: its place and size in the compositor's layout (as xdg-output reports them), its
/// integer buffer scale, and its current mode turned as the output is (device pixels). In a
/// logical layout (sway, KWin, GNOME with scaled framebuffers) the layout's units are logical
/// pixels; in mutter's default physical layout they are device pixels, whatever the scale.
struct Output {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
    /// Absent when the compositor named no current mode.
    std::optional<DeviceSize> device;

    bool operator==(const Output&) const = default;
};

/// The pixels copied from one output.
struct Copied {
    /// Device pixels; width over the output's logical width is its exact density.
    int width = 0;
    int height = 0;
};

class Connection {
public:
    /// Connects to $WAYLAND_DISPLAY and learns its outputs; the reason in words when no
    /// compositor answers or it tells no output layout (xdg-output).
    static std::variant<std::unique_ptr<Connection>, std::string> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// In the order the compositor announced them.
    const std::vector<Output>& outputs() const;
    /// The compositor lets clients copy outputs (zwlr_screencopy_manager_v1).
    bool canCopy() const;

    /// Copies the index-th output's pixels, without the pointer, into the empty file fd as a
    /// raw frozen image (FrozenRaw's layout: the header, then blue, green, red and 0xff per
    /// pixel, top row first): the compositor writes them into the file itself. The reason in
    /// words when the compositor refuses, or offers a pixel layout other than 32-bit
    /// (A|X)RGB without row padding.
    std::variant<Copied, std::string> copyInto(std::size_t index, int fd);

    /// A region's pixels as the compositor copied them: rows of 32-bit (A|X)RGB (blue first in
    /// memory), `stride` bytes apart, the bottom row first where yInverted. Valid until the
    /// next copyRegion.
    struct RegionPixels {
        const std::uint8_t* data = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;
        bool yInverted = false;
    };
    /// Copies the region (x, y, width, height, in the index-th output's own layout units) without
    /// the pointer, into a buffer kept from call to call; nothing when the compositor refuses,
    /// offers another pixel layout or takes longer than limitMs.
    std::optional<RegionPixels> copyRegion(std::size_t index, int x, int y, int width, int height,
                                           int limitMs);

    /// The compositor lets clients move a pointer of their own (zwlr_virtual_pointer_v1).
    bool hasPointer() const;
    /// Moves that pointer by nothing: the compositor finds the surface under it anew.
    void nudgePointer();
    /// Moves that pointer to (x, y) of the layout and turns its wheel by steps notches (positive:
    /// the content moves up); false when it has none or the compositor takes longer than limitMs
    /// to take it.
    bool turnWheel(int x, int y, int steps, int limitMs);

    struct State;

private:
    explicit Connection(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

} // namespace WaylandScreen
