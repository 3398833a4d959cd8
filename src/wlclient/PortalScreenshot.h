// PortalScreenshot: the desktop portal's Screenshot (org.freedesktop.portal.Screenshot, not
// interactive), the way left on desktops that let programs copy nothing else (GNOME): one PNG of
// the whole layout, which is cut into the outputs by their logical places. Slow (the portal
// encodes the PNG), so the last resort. The file the portal leaves is removed. Plain C++ over
// sd-bus and libpng, for mirrowen-capture.
#pragma once

#include "wlclient/WaylandScreen.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

class PortalScreenshot {
public:
    /// The session bus has a desktop portal that offers screenshots (asked quickly, without
    /// taking one).
    static bool available();
    /// Asks the portal for a screenshot of the whole layout of these outputs and reads it; the
    /// reason in words when there is no portal, the user or the portal refuses, or the picture
    /// does not cover the layout.
    static std::variant<std::unique_ptr<PortalScreenshot>, std::string>
    take(const std::vector<WaylandScreen::Output>& outputs);
    ~PortalScreenshot();
    PortalScreenshot(const PortalScreenshot&) = delete;
    PortalScreenshot& operator=(const PortalScreenshot&) = delete;

    /// Writes the index-th output's part of the picture into the empty file fd as a raw frozen
    /// image (FrozenRaw's layout), at the picture's density; the reason in words when it cannot.
    std::variant<WaylandScreen::Copied, std::string> copyInto(std::size_t index, int fd);

    struct State;

private:
    explicit PortalScreenshot(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};
