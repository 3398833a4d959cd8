// ScrollingCapture: what a scrolling capture needs from the desktop while it runs: the selection
// shown live and reachable by the pointer (the overlay opened over it), the pixels there as they
// change, and wheel steps sent to the window under it. Decides nothing about stitching.
#pragma once

#include "core/Geometry.h"

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <variant>

class ScrollingCapture {
public:
    /// Closes the opening: the overlay covers the selection again.
    virtual ~ScrollingCapture() = default;
    /// The selection's pixels as they are on screen now, at the display's density; valid until
    /// the next call. Nothing when they could not be read.
    virtual std::optional<QImage> grab() = 0;
    /// Turns the wheel by `steps` notches over the selection (positive: down, as the content
    /// moves up); false where the desktop cannot.
    virtual bool scroll(int steps) = 0;
};

/// Why a desktop gives no scrolling capture, in the words the hint shows.
struct ScrollingRefused {
    std::string why;
    bool operator==(const ScrollingRefused&) const = default;
};

using ScrollingOpening = std::variant<std::unique_ptr<ScrollingCapture>, ScrollingRefused>;
