// Magnifier: the loupe that follows the pointer and enlarges the frozen image under it, with the
// pointer's pixel position below. Stateless; never shows annotations, dimming or completions.
#pragma once

#include "core/Geometry.h"

#include <QColor>

#include <optional>
#include <string>

class CanvasModel;
class QPainter;
struct Shot;

namespace Magnifier {

/// Width and height of the loupe, in points.
inline constexpr double loupeSide = 118;
/// Points of loupe per point of the display.
inline constexpr double magnification = 8;

/// The loupe in view coordinates for the pointer at `local` (view coordinates): right of and
/// below the pointer, 24 points away; left of it where it would come within 4 points of the
/// view's right edge, above it where the loupe and its label would not fit below; never closer
/// than 4 points to the view's left and top edges.
Rect loupeRect(Point local, const Rect& viewBounds);

/// Top-left corner of the readout label: 4 points below the loupe, or 24 points above its top
/// edge when a 22-point label would leave the view there.
Point labelOrigin(const Rect& loupe, const Rect& viewBounds);

/// "px, py": the pointer's pixel in the shot's frozen image (halves rounded away from zero);
/// then, where the pointer lies on that image, three spaces and the colour of the pixel under it
/// as "#RRGGBB"; then, for a non-empty selection, three spaces and its size in points as "W×H".
std::string readout(Point cursor, const Shot& shot, std::optional<Rect> selection);

/// The frozen pixel that holds the pointer (the one at the loupe's centre), without alpha;
/// nothing where the pointer lies beyond the shot's image.
std::optional<QColor> colorUnder(Point cursor, const Shot& shot);
/// "#RRGGBB", upper-case hexadecimal.
std::string hexText(const QColor& color);
/// "rgb(r, g, b)" in decimal, as CSS writes it.
std::string rgbText(const QColor& color);

/// Paints the loupe and its label when the view (viewOrigin on the canvas, viewBounds in view
/// coordinates) holds `cursor`; nothing otherwise or without shots. The painter is in view
/// coordinates; cursor and selection are in canvas coordinates. Only the few frozen pixels the
/// loupe shows are read, so it is cheap enough for every pointer move.
void draw(QPainter& painter, Point cursor, const CanvasModel& model, std::optional<Rect> selection,
          Point viewOrigin, const Rect& viewBounds);

} // namespace Magnifier
