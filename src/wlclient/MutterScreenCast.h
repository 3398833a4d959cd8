// MutterScreenCast: GNOME's own screen-cast interface (org.gnome.Mutter.ScreenCast, what the
// desktop portal's ScreenCast calls behind its dialog), one stream per monitor, and the first frame
// of each taken from PipeWire straight into its frozen file: no PNG is encoded or decoded. Plain C++
// over sd-bus and libpipewire, for mirrowen-capture; shows nothing itself (GNOME shows its
// screen-sharing indicator while the streams run).
#pragma once

#include "wlclient/WaylandScreen.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class MutterScreenCast {
public:
    /// mutter's screen-cast interface answers on the session bus (within a second).
    static bool available();
    /// Starts a session recording these outputs (by their connector names, which xdg-output
    /// reports on GNOME) without the pointer; the reason in words when mutter refuses or does not
    /// answer. The session stops when this ends.
    static std::variant<std::unique_ptr<MutterScreenCast>, std::string>
    start(const std::vector<WaylandScreen::Output>& outputs);
    ~MutterScreenCast();
    MutterScreenCast(const MutterScreenCast&) = delete;
    MutterScreenCast& operator=(const MutterScreenCast&) = delete;

    /// Writes the index-th output's next frame into the empty file fd as a raw frozen image
    /// (FrozenRaw's layout), at the size mutter streams it (its device pixels); the reason in
    /// words when no frame comes within a few seconds or its pixel layout is not 32-bit RGB.
    std::variant<WaylandScreen::Copied, std::string> copyInto(std::size_t index, int fd);

    /// A frame as it comes: 4 bytes a pixel, blue, green, red and one more, rows `stride` bytes
    /// apart. True when it is the one looked for.
    using FrameCheck = std::function<bool(const std::uint8_t* pixels, int width, int height, int stride)>;
    /// Hands the index-th output's frames to check as mutter sends them (a frame each time the
    /// monitor changes) until one is looked for (true) or limit passes (false): for watching the
    /// screen, as a benchmark does.
    bool watch(std::size_t index, std::chrono::milliseconds limit, const FrameCheck& check);

    struct State;

private:
    explicit MutterScreenCast(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};
