// Draw2D: small labels shared by the overlay's views: text in canvas points and the dark
// rounded label that carries the size tag and window titles. Draws only; keeps no state.
#pragma once

#include "core/Color.h"
#include "core/Geometry.h"

#include <QFont>

#include <string>
#include <string_view>

class QPainter;

namespace Draw2D {

/// Draws one line of text with the top-left corner of its line box at topLeft; returns its size.
Size text(QPainter& painter, std::string_view utf8, double size, QFont::Weight weight, Point topLeft,
          const Color& color);
/// The size text() would take.
Size measure(std::string_view utf8, double size, QFont::Weight weight = QFont::Normal);

/// White size-12 text on a white(0.08, 0.82) rounded rectangle, padded 7 by 3 points.
void label(QPainter& painter, std::string_view utf8, Point topLeft);

/// "W × H" of a rectangle in points, rounded with halves away from zero.
std::string sizeTagText(const Rect& rect);
/// The size label of a selection, its top-left corner at p.
void sizeTag(QPainter& painter, const Rect& rect, Point p);

} // namespace Draw2D
