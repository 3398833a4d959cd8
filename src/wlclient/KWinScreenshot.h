// KWinScreenshot: KWin's screenshot interface on the session bus (org.kde.KWin.ScreenShot2),
// which KDE Plasma offers to programs whose desktop entry asks for it: one output's pixels,
// without the pointer, at its own resolution. Plain C++ over sd-bus, for mirrowen-capture.
#pragma once

#include "wlclient/WaylandScreen.h"

#include <memory>
#include <string>
#include <variant>

class KWinScreenshot {
public:
    /// Connects to the session bus; the reason in words when there is none or KWin offers no
    /// screenshot interface on it.
    static std::variant<std::unique_ptr<KWinScreenshot>, std::string> open();
    ~KWinScreenshot();
    KWinScreenshot(const KWinScreenshot&) = delete;
    KWinScreenshot& operator=(const KWinScreenshot&) = delete;

    /// Copies the output's pixels into the empty file fd as a raw frozen image (FrozenRaw's
    /// layout); the reason in words when KWin refuses (this program is not allowed, the output is
    /// gone) or sends something else than it announced.
    std::variant<WaylandScreen::Copied, std::string> copyInto(const WaylandScreen::Output& output, int fd);

    struct State;

private:
    explicit KWinScreenshot(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};
