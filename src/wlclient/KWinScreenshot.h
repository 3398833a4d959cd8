// KWinScreenshot: KWin's screenshot interface on the session bus (org.kde.KWin.ScreenShot2),
// which KDE Plasma offers to programs whose desktop entry asks for it: one output's pixels,
// without the pointer, at its own resolution. Plain C++ over sd-bus, for mirrowen-capture.
#pragma once

#include "wlclient/WaylandScreen.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

class KWinScreenshot {
public:
    /// Connects to the session bus and asks KWin for its screenshot interface's version; the
    /// reason in words when there is no bus, no KWin on it, or KWin offers no such interface.
    /// Whether KWin lets this program use it shows only at the first copy.
    static std::variant<std::unique_ptr<KWinScreenshot>, std::string> open();
    ~KWinScreenshot();
    KWinScreenshot(const KWinScreenshot&) = delete;
    KWinScreenshot& operator=(const KWinScreenshot&) = delete;

    /// Copies the output's pixels (named as xdg-output names it) into the empty file fd as a raw
    /// frozen image (FrozenRaw's layout); the reason in words when KWin refuses (this program is
    /// not allowed, the output is gone), stays silent for 5 s, or sends something else than it
    /// announced.
    std::variant<WaylandScreen::Copied, std::string> copyInto(const WaylandScreen::Output& output, int fd);

    /// What KWin's answer announces about the pixels it sends through the pipe.
    struct Announced {
        std::string type = "raw";
        std::int64_t width = 0;
        std::int64_t height = 0;
        /// Bytes from one row's start to the next one's.
        std::int64_t stride = 0;
        /// A QImage::Format number.
        std::int64_t format = 0;
    };

    /// The most bytes KWin may send for the output before its answer says how many: rows of at
    /// most the output's device pixels (its logical size times its buffer scale) and some padding.
    static std::size_t byteLimit(const WaylandScreen::Output& output);

    /// Writes the pixels KWin sent into the empty file fd as a raw frozen image, once they prove
    /// to be what the answer announced and no larger than the output's device pixels: 32-bit
    /// QImage formats whose bytes lie as blue, green, red, alpha (RGB32, ARGB32 and its
    /// premultiplied form) or as red, green, blue, alpha (RGBX8888, RGBA8888 and its premultiplied
    /// form); the alpha becomes 0xff. The reason in words otherwise.
    static std::variant<WaylandScreen::Copied, std::string> writeFrozen(const Announced& announced,
                                                                        std::span<const std::uint8_t> pixels,
                                                                        const WaylandScreen::Output& output,
                                                                        int fd);

    /// One window's own pixels, as KWin announced and sent them.
    struct WindowPixels {
        Announced announced;
        std::vector<std::uint8_t> bytes;
    };
    /// Copies the window KWin knows by handle (its internalId): the frame as the user sees it,
    /// decoration included, without shadow and pointer, at the density of the output it is on,
    /// covered parts included. The reason in words when KWin refuses or is silent, or sends other
    /// than a 32-bit picture of at most maxWidth × maxHeight pixels whose bytes match its answer.
    /// (paintX, paintY), a point on an output in layout coordinates, is where KWin is made to
    /// paint so that it takes the picture even of a window that is covered entirely.
    std::variant<WindowPixels, std::string> copyWindow(const std::string& handle, std::int64_t maxWidth,
                                                       std::int64_t maxHeight, int paintX, int paintY);

    struct State;

private:
    explicit KWinScreenshot(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};
