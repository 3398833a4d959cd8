// Render: paints one annotation into a painter that already maps canvas coordinates. Never
// changes the document or the painter's state; the only thing it fills is the model's mosaic cache.
#pragma once

#include "annotate/CanvasModel.h"
#include "annotate/Types.h"

class QPainter;

namespace Render {

/// Paints `shape`, antialiased, with the painter's current transformation mapping canvas
/// points. The painter is left as it was found. A mosaic builds the model's pixelated image
/// on first use (once per capture, even when the build fails).
void shape(const Shape& shape, QPainter& painter, CanvasModel& model);

/// A rectangle, in canvas points, that holds every pixel shape() can touch (antialiasing
/// included); repaints that miss it can skip the shape.
Rect bounds(const Shape& shape);

} // namespace Render
