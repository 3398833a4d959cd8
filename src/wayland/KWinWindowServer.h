// KWinWindowServer: KDE Plasma's window list and single-window images for picking. The list is
// asked of KWin (through a KWin script) once, on a thread of its own while the overlay starts,
// and kept: the overlay shows the screen as it was when it started. Each window's own image comes
// from KWin's screenshot interface when it is asked for. Only delivers what KWin says; never
// filters windows for picking.
#pragma once

#include "desktop/WindowServer.h"
#include "wlclient/KWinWindows.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class KWinScreenshot;

class KWinWindowServer final : public WindowServer {
public:
    /// Starts asking KWin for its windows.
    KWinWindowServer();
    ~KWinWindowServer() override;

    /// Waits for KWin's answer (bounded by the script's time limit): true when it listed its
    /// windows, false when there is no KWin or it runs no scripts (then there is no window list).
    bool listed();
    /// Why KWin gave no list, after listed() said false.
    const std::string& failure() const { return why; }

    /// KWin's windows front to back, in canvas points: each frame's origin mapped as Qt's
    /// screens map it, its size kept; numbered from 1 in this order. None without a list.
    std::optional<std::vector<WindowListEntry>> windowList() override;
    /// The numbered window's own image, decoration included and shadow left out, at the density
    /// of its output.
    std::optional<QImage> windowImage(std::uint32_t id) override;

    /// The list's entries for KWin's windows (the numbering and mapping above; origin maps a
    /// frame's top left in layout coordinates onto the canvas).
    static std::vector<WindowListEntry> entries(const std::vector<KWinWindows::Window>& windows,
                                                const std::function<Point(Point)>& origin);

    /// The frame in KWin's picture of a window (frame and shadow, at one of the screens'
    /// densities): the whole picture where it has the frame's size at one of them, else the
    /// bounds of its opaque pixels where those have it (a shadow is never opaque, the frame's
    /// edges are); none otherwise. The image returned owns its pixels.
    static std::optional<QImage> frameOf(const QImage& picture, QSizeF frame,
                                         const std::vector<qreal>& densities);

private:
    std::future<std::variant<std::vector<KWinWindows::Window>, std::string>> asked;
    std::optional<std::vector<KWinWindows::Window>> windows;
    std::optional<std::vector<WindowListEntry>> mapped;
    std::unique_ptr<KWinScreenshot> screenshots;
    bool screenshotsTried = false;
    std::string why;
};
