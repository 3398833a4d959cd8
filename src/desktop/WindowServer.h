// WindowServer: the seam between window picking and the window server: the on-screen window list
// and single-window images. Declares only; never filters or judges what it delivers.
#pragma once

#include "core/Geometry.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// One on-screen window as the window server lists it. A key the server did not deliver, or
/// delivered malformed, is absent.
struct WindowListEntry {
    std::optional<std::uint32_t> number;  ///< window id
    std::optional<std::int32_t> ownerPID; ///< the owning process
    std::optional<int> layer;             ///< 0 = ordinary application window
    std::optional<Rect> bounds;           ///< outer frame, canvas points
    std::optional<std::string> name;      ///< title, often absent
    std::optional<std::string> ownerName; ///< the owning application's name

    bool operator==(const WindowListEntry&) const = default;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;

    /// On-screen windows, front to back (the first is topmost); none when the server cannot be
    /// reached.
    virtual std::optional<std::vector<WindowListEntry>> windowList() = 0;
    /// That one window alone, exactly its listed bounds in device pixels (never another size),
    /// covered parts included where the server can; transparent where the server holds no pixels
    /// of it, so that what lay below shows there. None when it cannot be captured.
    virtual std::optional<QImage> windowImage(std::uint32_t id) = 0;
};
