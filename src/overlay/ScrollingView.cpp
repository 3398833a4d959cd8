// ScrollingView: the strip and the tooltip, drawn with the toolbar's colours and the overlay's
// label style.
#include "overlay/ScrollingView.h"

#include "annotate/Draw2D.h"
#include "annotate/Paint.h"
#include "overlay/OverlayController.h"
#include "overlay/ScrollingMode.h"

#include <QPainter>

namespace ScrollingView {

std::optional<Rect> strip(const OverlayController& controller)
{
    if (!controller.scrolling)
        return std::nullopt;
    const Rect& region = controller.scrolling->region;
    const Shot* display = controller.model->shot({region.midX(), region.midY()});
    return Scrolling::stripRect(region, display ? display->rect : controller.model->canvas);
}

void drawStrip(QPainter& painter, const OverlayController& controller, Point origin)
{
    const std::optional<Rect> area = strip(controller);
    if (!area)
        return;
    const Stitching::Stitcher& stitcher = controller.scrolling->stitcher;
    const Rect local = area->offsetBy(-origin.x, -origin.y);
    painter.save();
    painter.setPen(QPen(Paint::toQt(Toolbar::bgStroke), 1));
    painter.setBrush(Paint::toQt(Toolbar::bg));
    painter.drawRoundedRect(Paint::toQt(local), 10, 10);
    Draw2D::text(painter, Scrolling::sizeText(stitcher.width(), stitcher.height()), 12, QFont::Normal,
                 {local.minX() + 10, local.minY() + 8}, Color::white(1));
    const QImage content = stitcher.contentView();
    const QImage footer = stitcher.footerView();
    if (!content.isNull()) {
        const Rect preview = Scrolling::previewRect(local, stitcher.width(), stitcher.height());
        const double scale = preview.width / stitcher.width();
        // Scaled on every paint from the stitched rows themselves; smooth only while small.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, stitcher.height() < 4000);
        painter.drawImage(QRectF(preview.minX(), preview.minY(), preview.width, content.height() * scale),
                          content);
        if (!footer.isNull())
            painter.drawImage(QRectF(preview.minX(), preview.minY() + content.height() * scale, preview.width,
                                     footer.height() * scale),
                              footer);
    }
    painter.restore();
}

std::optional<Rect> tooltipButton(const OverlayController& controller, Point p)
{
    if (controller.scrolling || !controller.toolbar)
        return std::nullopt;
    for (const ToolbarButton& button : controller.toolbar->buttons)
        if (std::holds_alternative<ToolbarButtons::LongCapture>(button.kind) && button.rect.contains(p))
            return button.rect;
    return std::nullopt;
}

Rect tooltipArea(const Rect& button, const Rect& toolbar)
{
    const Size text = Draw2D::measure(Scrolling::tooltip, 12);
    return {button.minX() - 2, toolbar.maxY() + 4, text.width + 18, text.height + 10};
}

void drawTooltip(QPainter& painter, const OverlayController& controller, Point origin)
{
    const std::optional<Rect> button = tooltipButton(controller, controller.cursor);
    if (!button)
        return;
    const Rect area = tooltipArea(*button, controller.toolbar->frame);
    Draw2D::label(painter, Scrolling::tooltip, {area.minX() + 2 - origin.x, area.minY() + 2 - origin.y});
}

} // namespace ScrollingView
