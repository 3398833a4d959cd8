// OverlayController, text role: where a typed text goes and what its commit or cancel does to
// the document. The field itself is TextEditor's; this file never touches a widget's looks.
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"

void OverlayController::beginText(Point p)
{
    CanvasView* host = nullptr;
    for (CanvasView* view : views) {
        const Rect area{view->canvasOrigin.x, view->canvasOrigin.y, double(view->width()),
                        double(view->height())};
        if (area.contains(p)) {
            host = view;
            break;
        }
    }
    if (!host && !views.empty())
        host = views.front();
    if (!host)
        return;

    textOrigin = p;
    textColor = state.currentColor();
    textSize = state.textSize;
    connectTextEditor();
    textEditor.begin(*host, {p.x - host->canvasOrigin.x, p.y - host->canvasOrigin.y}, textColor, textSize);
    host->update();
}

void OverlayController::connectTextEditor()
{
    // Plain `this` is safe: the editor is a member, and its destructor drops both callbacks
    // before it closes a field, so they never run once the controller is going away.
    textEditor.onCommit = [this](const std::string& string) { textCommitted(string); };
    textEditor.onCancel = [this] { textCancelled(); };
}

void OverlayController::textCommitted(const std::string& string)
{
    if (textOrigin)
        doc.add(TextShape{*textOrigin, string, textColor, textSize});
    textOrigin.reset();
    for (CanvasView* view : views)
        view->setFocus(Qt::OtherFocusReason);
    refresh();
}

void OverlayController::textCancelled()
{
    textOrigin.reset();
    for (CanvasView* view : views)
        view->setFocus(Qt::OtherFocusReason);
    refresh();
}
