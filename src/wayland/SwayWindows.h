// SwayWindows: the window list of sway (and compositors that speak i3's IPC as sway does), read
// from its layout tree over the IPC socket. Only delivers what the compositor says; never filters
// windows for picking, never captures pixels.
#pragma once

#include "desktop/WindowServer.h"

#include <QByteArray>

#include <string>
#include <string_view>

class SwayWindows final : public WindowServer {
public:
    /// The compositor named by $SWAYSOCK; without it there is no window list.
    SwayWindows();
    /// The compositor listening at socketPath (an empty path: none).
    explicit SwayWindows(std::string socketPath);

    /// The views on screen, front to back, from one GET_TREE round trip that never takes longer
    /// than replyTimeoutMs; none when the socket does not answer in time or answers garbage.
    std::optional<std::vector<WindowListEntry>> windowList() override;
    /// Always none: sway gives its clients whole outputs only (wlroots' screencopy), never one
    /// window's own buffer, so a window's covered parts cannot be had.
    std::optional<QImage> windowImage(std::uint32_t id) override;

    /// The views of a GET_TREE reply's JSON that are on screen, front to back: on each output's
    /// visible workspace a fullscreen view (below only the dialogs it owns, which sway draws
    /// above it), the floating views of every output (a later output's above an earlier one's,
    /// the last of a workspace's list on top), then the tiled views in tree order. Bounds are the
    /// node's rect, decorations included, in layout coordinates: logical pixels, which are
    /// canvas points on Wayland. None when json is not a JSON object.
    static std::optional<std::vector<WindowListEntry>> windowsOfTree(std::string_view json);

    /// The GET_TREE reply's JSON, within replyTimeoutMs.
    std::optional<QByteArray> tree() const;
    /// Runs sway commands (a RUN_COMMAND message, e.g. "[con_id=7] floating enable"); true when
    /// sway answered in time that every one succeeded.
    bool run(const std::string& commands) const;

    static constexpr int replyTimeoutMs = 300;

private:
    std::string socketPath;
};
