// Sel: geometry of the selection rectangle and its eight handles. Pure; no painting, no state.
#pragma once

#include "core/Geometry.h"

#include <array>
#include <optional>

/// A resize handle on the selection's frame (y grows downwards).
enum class Handle {
    tl, ///< top-left corner
    t,  ///< middle of the top edge
    tr, ///< top-right corner
    r,  ///< middle of the right edge
    br, ///< bottom-right corner
    b,  ///< middle of the bottom edge
    bl, ///< bottom-left corner
    l,  ///< middle of the left edge
};

/// Every handle, in the order of hit testing (and of drawing).
inline constexpr std::array<Handle, 8> allHandles{
    Handle::tl, Handle::t, Handle::tr, Handle::r, Handle::br, Handle::b, Handle::bl, Handle::l,
};

namespace Sel {

/// Where handle `h` sits on `rect`, read as its normalised form.
Point handlePoint(Handle h, const Rect& rect);

/// The handle whose 13 × 13 hit box around its point holds `p` (half-open); where boxes
/// overlap on a small selection, the earlier handle of allHandles wins.
std::optional<Handle> hitHandle(Point p, const Rect& rect);

/// `rect` moved inside `bounds` without changing its size; when it is larger than the bounds
/// it lines up with their left or top edge and sticks out at the right or bottom.
Rect clamp(const Rect& rect, const Rect& bounds);

/// `rect` (as it was when the drag began) with the edges that `handle` moves put through `p`.
/// Normalised: dragging past the opposite edge flips the rectangle; a zero size is kept.
Rect resize(const Rect& rect, Handle handle, Point p);

} // namespace Sel
