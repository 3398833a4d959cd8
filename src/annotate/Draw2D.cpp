// Draw2D: labels drawn as glyph outlines, so sizes are exact in canvas points on any device.
#include "annotate/Draw2D.h"

#include "annotate/Paint.h"
#include "core/NumberText.h"

#include <QPainter>
#include <QPainterPath>

namespace Draw2D {

Size text(QPainter& painter, std::string_view utf8, double size, QFont::Weight weight, Point topLeft,
          const Color& color)
{
    const Paint::TextLayout layout = Paint::layoutText(utf8, size, weight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(topLeft.x, topLeft.y);
    painter.fillPath(layout.path, Paint::toQt(color));
    painter.restore();
    return layout.size;
}

Size measure(std::string_view utf8, double size, QFont::Weight weight)
{
    return Paint::layoutText(utf8, size, weight).size;
}

void label(QPainter& painter, std::string_view utf8, Point topLeft)
{
    const Size size = measure(utf8, 12);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Paint::toQt(Color::white(0.08, 0.82)));
    painter.drawRoundedRect(QRectF(topLeft.x, topLeft.y, size.width + 14, size.height + 6), 4, 4);
    painter.restore();
    text(painter, utf8, 12, QFont::Normal, topLeft.offsetBy(7, 3), Color::white(1));
}

std::string sizeTagText(const Rect& rect)
{
    const Rect r = rect.standardized();
    return NumberText::truncated(NumberText::roundHalfAway(r.width)) + " × " +
           NumberText::truncated(NumberText::roundHalfAway(r.height));
}

void sizeTag(QPainter& painter, const Rect& rect, Point p)
{
    label(painter, sizeTagText(rect), p);
}

} // namespace Draw2D
