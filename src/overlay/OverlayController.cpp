// OverlayController: construction and refresh.
#include "overlay/OverlayController.h"

#include "annotate/Paint.h"
#include "overlay/CanvasView.h"

OverlayController::OverlayController(OverlayArgs args, std::shared_ptr<CanvasModel> model)
    : args(std::move(args)), model(std::move(model))
{
}

void OverlayController::refresh()
{
    closeStaleRecognitionPanel();
    layOutToolbar();
    for (CanvasView* view : views)
        view->update();
}

void OverlayController::layOutToolbar()
{
    const bool draggingNewSelection = std::holds_alternative<DragKinds::NewSelection>(drag.kind);
    if (!selection || draggingNewSelection || selection->isEmpty()) {
        toolbar.reset();
    } else {
        const Point centre{selection->midX(), selection->midY()};
        const Shot* display = model->shot(centre);
        toolbar = Toolbar::layout(*selection, display ? display->rect : model->canvas, toolbarOrigin);
    }
}

Rect OverlayController::effectiveSelection() const
{
    if (selection && !selection->isEmpty())
        return *selection;
    if (const Shot* display = model->shot(cursor))
        return display->rect;
    return model->canvas;
}

void OverlayController::quit(std::int32_t code)
{
    if (finished)
        return;
    finished = true;
    exitCode = code;
    if (platform) {
        platform->hideWindows();
        platform->stopEventLoop();
    }
}
