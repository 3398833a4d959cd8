// X11WindowServer: the window server on X11: the EWMH window list and Composite window images,
// read through XCB. Only delivers what the server says; never filters windows for picking.
#pragma once

#include "desktop/WindowServer.h"

#include <memory>
#include <string>

class X11WindowServer : public WindowServer {
public:
    /// Connects to display (":N"), or to $DISPLAY when empty.
    explicit X11WindowServer(const std::string& display = {});
    ~X11WindowServer() override;
    X11WindowServer(const X11WindowServer&) = delete;
    X11WindowServer& operator=(const X11WindowServer&) = delete;

    bool connected() const;
    /// A compositing manager runs on this screen (it keeps every window's contents off screen).
    bool compositingManagerRunning();
    /// Without a compositing manager, windows are not kept off screen and their covered parts
    /// cannot be read: this redirects the root's children that exist now, automatically, for as
    /// long as this object lives, so applications repaint off screen. Windows made later (the
    /// overlay's own, several screens large) stay as they are: the server then neither allocates
    /// nor copies an off-screen image for them. False without the Composite extension.
    bool redirectExistingWindows();

    /// Managed client windows, front to back, frames in canvas points.
    std::optional<std::vector<WindowListEntry>> windowList() override;
    /// What the user sees of the client through Composite, in device pixels: its frame's pixmap
    /// cut to the bounds windowList gives (invisible borders and a client's own shadow left out);
    /// transparent where the pixmap holds no decoration (KWin draws its own when compositing).
    std::optional<QImage> windowImage(std::uint32_t id) override;

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
