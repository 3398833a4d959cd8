// DeviceLayout: the canvas built from the monitors' device pixels and densities, and the
// mapping between device pixels and canvas points. Pure arithmetic; knows no windowing system.
#pragma once

#include "core/Geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

/// One point space for all monitors, in which monitors that touch in device pixels touch:
///
/// - The primary monitor (the first marked primary, else the first) keeps its device origin.
/// - The others are placed one by one, breadth first from the primary: always the next monitor
///   related to the earliest placed one. Each monitor spans its device size divided by its own
///   scale.
/// - A monitor whose device pixels overlap a placed one's (a mirror) sits where that monitor's
///   mapping puts its device origin: identical device rectangles at one scale give identical
///   canvas rectangles.
/// - A monitor that shares an edge with a placed one (touching along a stretch, not at a corner
///   only) shares that edge on the canvas; its offset along the edge is its device offset at the
///   placed monitor's scale, so that the pointer crossing the edge at the edge's start stays
///   where it was.
/// - A monitor that touches none is placed from the nearest placed monitor (device distance):
///   the gap between them is kept at the new monitor's own scale, an offset along a shared
///   stretch at the placed monitor's scale.
/// - A monitor placed by an edge or a gap never overlaps one placed before it whose device pixels
///   it does not share: it moves on away from the monitor it was placed by until it is clear.
class DeviceLayout {
public:
    struct Display {
        /// Device pixels, in the windowing system's global pixel space.
        Rect device;
        /// Device pixels per canvas point; anything not positive and finite counts as 1.
        double scale = 1;
        bool primary = false;

        bool operator==(const Display&) const = default;
    };

    DeviceLayout() = default;
    explicit DeviceLayout(std::vector<Display> displays);

    const std::vector<Display>& displays() const { return list; }
    /// Each display's canvas rectangle, in the order given.
    const std::vector<Rect>& canvasRects() const { return canvas; }

    /// The display whose device rectangle holds the point (the first listed), else the nearest
    /// one; nothing without displays.
    std::optional<std::size_t> displayAtDevice(Point device) const;
    /// The same over the canvas rectangles.
    std::optional<std::size_t> displayAtCanvas(Point canvas) const;

    /// Device pixels to canvas points by the display that holds the point (or the nearest one);
    /// unchanged without displays.
    Point toCanvas(Point device) const;
    /// A rectangle by the display that holds its centre (or the nearest one).
    Rect toCanvas(const Rect& device) const;
    /// Canvas points to device pixels by the display whose canvas rectangle holds the point.
    Point toDevice(Point canvas) const;

private:
    std::vector<Display> list;
    std::vector<Rect> canvas;
};
