// PortalScreenshot: the desktop portal's Screenshot (org.freedesktop.portal.Screenshot, not
// interactive), the way left on desktops that let programs copy nothing else (GNOME): one PNG of
// the whole layout, which is cut into the outputs by their logical places (LayoutPicture). Slow
// (the portal encodes the PNG, we decode it), so the last resort. The file the portal leaves is
// removed. Plain C++ over sd-bus and libpng, for mirrowen-capture; never shows anything itself.
#pragma once

#include "wlclient/WaylandScreen.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class PortalScreenshot {
public:
    /// The session bus has a desktop portal that offers screenshots, running (asked for its
    /// screenshot interface's version) or one the bus would start (not started just to ask: its
    /// start may take longer; take() starts it). Within a second, without taking a picture.
    static bool available();
    /// Asks the portal for a screenshot of the whole layout of these outputs (without a dialog
    /// where the portal allows it) and reads it. Where the permission store holds no answer for
    /// us the portal asks the user first: askingUser() is called once the request is made, and
    /// the wait is the dialog's (30 s), as where there is no store to ask; 20 s where the store
    /// holds a grant. A refusal stored is answered at once, without
    /// asking. The reason in words when there is no portal, the user cancels or refuses (with how
    /// to allow again), the portal fails or stays silent, names no local file or not a PNG, or
    /// the picture does not cover the layout; an unanswered request is withdrawn. The file the
    /// portal named is removed once read, whatever it held, when it is a regular file of ours.
    static std::variant<std::unique_ptr<PortalScreenshot>, std::string>
    take(const std::vector<WaylandScreen::Output>& outputs, const std::function<void()>& askingUser = {});
    ~PortalScreenshot();
    PortalScreenshot(const PortalScreenshot&) = delete;
    PortalScreenshot& operator=(const PortalScreenshot&) = delete;

    /// Writes the index-th output's part of the picture into the empty file fd as a raw frozen
    /// image (FrozenRaw's layout) at the output's own device size, as screencopy would copy it:
    /// the picture's pixels where its density is the output's scale, scaled to it otherwise. The
    /// reason in words when it cannot.
    std::variant<WaylandScreen::Copied, std::string> copyInto(std::size_t index, int fd);

    struct State;

private:
    explicit PortalScreenshot(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};
