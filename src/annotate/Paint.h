// Paint: the bridge from canvas values to QPainter: Qt geometry and colours, and the system
// font's text as outlines measured in canvas points. Converts only; decides nothing about looks.
#pragma once

#include "core/Color.h"
#include "core/Geometry.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <string_view>

namespace Paint {

inline QPointF toQt(Point p)
{
    return {p.x, p.y};
}
inline QRectF toQt(const Rect& r)
{
    return QRectF(r.x, r.y, r.width, r.height).normalized();
}
QColor toQt(const Color& c);

/// A line of text in the system font, laid out in canvas points (one point = one logical pixel,
/// whatever the device's DPI).
struct TextLayout {
    /// The glyph outlines, with the top-left corner of the line box at (0, 0).
    QPainterPath path;
    /// Advance width and line height of the line box.
    Size size;
    double ascent = 0;
};

/// Lays out one line of UTF-8 text at a font size in points and a weight
/// (QFont::DemiBold for semibold, QFont::Bold for bold).
TextLayout layoutText(std::string_view utf8, double size, QFont::Weight weight = QFont::Normal);

/// Lays out a line of each script at each weight the overlay draws, so that the fonts are found
/// and loaded now (while the frozen images decode) rather than inside the first paint.
void loadFonts();

/// The family used for every label: a CJK sans when installed, so Chinese never shows boxes.
QFont systemFont(QFont::Weight weight);

} // namespace Paint
