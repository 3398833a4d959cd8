// CanvasModel: the frozen displays of one capture and the canvas they lie on. Never decodes
// files or paints; it only answers which display a canvas point lies on.
#pragma once

#include "core/Geometry.h"

#include <QImage>

#include <optional>
#include <vector>

/// One display as the host photographed it. Immutable once built.
struct Shot {
    /// The display area the image covers, in canvas coordinates; width and height > 0.
    Rect rect;
    /// The frozen image, in pixels (implicitly shared).
    QImage image;
    /// Pixels per point: image width / rect width, unrounded. Only the width enters.
    double scale = 1;

    /// A shot whose scale comes from `image`'s pixel width; `rect` must have a positive width.
    static Shot fromImage(Rect rect, QImage image);

    bool operator==(const Shot&) const = default;
};

/// The canvas of one capture: created once by the entry point, shared by the controller,
/// the views and the renderers, used on the main thread only.
class CanvasModel {
public:
    CanvasModel(Rect canvas, std::vector<Shot> shots);

    /// The first shot (in command-line order) whose rect holds `p` (half-open); the first shot
    /// when none does; nothing only when there are no shots.
    const Shot* shot(Point p) const;
    /// The scale of shot(p); 2 when there are no shots.
    double scale(Point p) const;

    /// The smallest rectangle holding every one of `rects`; (0, 0, 1, 1) for none.
    static Rect unionOf(const std::vector<Rect>& rects);

    /// The pixelated image of the mosaic tool: one pixel per 12 × 12-point block of the canvas,
    /// aligned to its origin, black where no shot lies. Nothing when the canvas is not finite or
    /// the grid would be outside 1 ... 7999 blocks either way. The mosaic renderer calls it once
    /// and keeps the result in pixelatedCache.
    std::optional<QImage> buildPixelated() const;

    /// The whole capture area: the bounds of selections and of the pixelated image.
    Rect canvas;
    /// The frozen displays, in command-line order, which decides ties.
    std::vector<Shot> shots;
    /// The pixelated image of the mosaic tool, built on first use and kept for the capture.
    std::optional<QImage> pixelatedCache;
    /// A build of the pixelated image was attempted (a failed one is not retried).
    bool pixelatedTried = false;
};
