// CanvasModel: which shot holds a canvas point, and the union of rectangles.
#include "annotate/CanvasModel.h"

#include <utility>

Shot Shot::fromImage(Rect rect, QImage image)
{
    const double scale = image.width() / rect.width;
    return {rect, std::move(image), scale};
}

CanvasModel::CanvasModel(Rect canvas, std::vector<Shot> shots) : canvas(canvas), shots(std::move(shots)) {}

const Shot* CanvasModel::shot(Point p) const
{
    for (const Shot& s : shots) {
        if (s.rect.contains(p))
            return &s;
    }
    // A point off every display (between monitors of different heights, say) still needs a
    // density: the first display answers for it.
    return shots.empty() ? nullptr : &shots.front();
}

double CanvasModel::scale(Point p) const
{
    const Shot* s = shot(p);
    return s ? s->scale : 2;
}

Rect CanvasModel::unionOf(const std::vector<Rect>& rects)
{
    if (rects.empty())
        return {0, 0, 1, 1};
    Rect result = rects.front();
    for (std::size_t i = 1; i < rects.size(); ++i)
        result = result.unionWith(rects[i]);
    return result;
}
