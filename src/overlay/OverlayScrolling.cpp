// OverlayController, scrolling role: the 长截图 mode: the selection opened to the desktop below,
// its frames stitched, automatic scrolling, and the few keys and buttons that work meanwhile.
// The desktop is reached only through its ScrollingCapture; never paints.
#include "annotate/ImageExport.h"
#include "core/Overloaded.h"
#include "desktop/Desktop.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "overlay/ScrollingMode.h"
#include "overlay/ScrollingView.h"
#include "png/PngCodec.h"

#include <cstring>

void OverlayController::startScrolling()
{
    if (scrolling || finished)
        return;
    if (!selection || selection->isEmpty()) {
        hint = Scrolling::needsSelection;
        refresh();
        return;
    }
    ScrollingOpening opening = ScrollingRefused{"没有可用的桌面"};
    if (desktop) {
        std::vector<QWidget*> windows;
        for (CanvasView* view : views)
            windows.push_back(view->window());
        opening = desktop->openScrolling(windows, *selection);
    }
    if (const auto* refused = std::get_if<ScrollingRefused>(&opening)) {
        hint = Scrolling::refusedHint(*refused);
        refresh();
        return;
    }
    // The text panel and a reading belong to the frozen selection, not to the long image.
    while (dismissRecognition()) {
    }
    auto mode = std::make_shared<ScrollingMode>();
    mode->capture = std::move(std::get<std::unique_ptr<ScrollingCapture>>(opening));
    mode->region = *selection;
    mode->frozenDoc = std::move(doc);
    doc = Doc{};
    drag = DragState{};
    hover.reset();
    scrolling = mode;
    hint = Scrolling::instructions;
    mode->frameTimer.setInterval(Scrolling::frameIntervalMs);
    QObject::connect(&mode->frameTimer, &QTimer::timeout, &mode->frameTimer, [this] { scrollingFrame(); });
    mode->autoTimer.setInterval(Scrolling::autoStepMs);
    QObject::connect(&mode->autoTimer, &QTimer::timeout, &mode->autoTimer, [this] { autoScrollStep(); });
    scrollingFrame();
    mode->frameTimer.start();
    refresh();
}

void OverlayController::stopScrolling()
{
    if (!scrolling)
        return;
    doc = std::move(scrolling->frozenDoc);
    scrolling.reset(); // closes the opening: the frozen selection shows again
    hint.reset();
    refresh();
}

void OverlayController::scrollingFrame()
{
    if (!scrolling || finished)
        return;
    ScrollingMode& mode = *scrolling;
    std::optional<QImage> frame = mode.capture->grab();
    if (!frame || frame->isNull())
        return;
    if (frame->depth() != 32)
        frame = frame->convertToFormat(QImage::Format_RGB32);
    const int before = mode.stitcher.height();
    namespace S = Stitching::Steps;
    const std::optional<std::string> next = std::visit(
        Overloaded{
            [](const S::Started&) { return std::optional<std::string>(Scrolling::instructions); },
            [](const S::Appended&) { return std::optional<std::string>(Scrolling::instructions); },
            [](const S::Revisited&) { return std::optional<std::string>(Scrolling::instructions); },
            [&](const S::Unchanged&) { return hint; },
            [](const S::NoMatch&) { return std::optional<std::string>(Scrolling::tooFast); },
            [](const S::Full&) { return std::optional<std::string>(Scrolling::limitReached); },
        },
        mode.stitcher.add(Stitching::FrameView::of(*frame)));
    if (next != hint) {
        hint = next;
        refresh();
    } else if (mode.stitcher.height() != before) {
        repaintScrolling();
    }
}

void OverlayController::autoScrollStep()
{
    if (!scrolling || finished)
        return;
    ScrollingMode& mode = *scrolling;
    scrollingFrame(); // what the last notch showed
    const int height = mode.stitcher.height();
    mode.idleSteps = height == mode.heightAtStep ? mode.idleSteps + 1 : 0;
    mode.heightAtStep = height;
    if (mode.idleSteps >= Scrolling::idleStepsAtEnd || mode.stitcher.full()) {
        // The content stopped moving: its end.
        mode.autoScrolling = false;
        mode.autoTimer.stop();
        return;
    }
    mode.capture->scroll(1);
}

bool OverlayController::scrollingKeyDown(const KeyPress& event)
{
    switch (event.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
        finish();
        return true;
    case KeyCode::escape:
        stopScrolling();
        return true;
    default:
        break;
    }
    const std::string& chars = event.charactersIgnoringModifiers;
    if (event.modifierFlags & ModifierFlag::command) {
        if (chars == "c" || chars == "C") {
            copyOut();
            return true;
        }
        if (chars == "s" || chars == "S") {
            saveOut();
            return true;
        }
        return false;
    }
    if (chars == " ") {
        ScrollingMode& mode = *scrolling;
        if (mode.autoScrolling) {
            mode.autoScrolling = false;
            mode.autoTimer.stop();
        } else if (mode.capture->scroll(1)) {
            mode.autoScrolling = true;
            mode.idleSteps = 0;
            mode.heightAtStep = mode.stitcher.height();
            mode.autoTimer.start();
        } else {
            hint = "这个桌面不能替你滚动，请用滚轮";
            refresh();
        }
        return true;
    }
    return false; // every other key reaches nobody
}

void OverlayController::scrollingToolbar(const ToolbarButtonKind& kind)
{
    namespace B = ToolbarButtons;
    std::visit(Overloaded{
                   [](const B::Tool&) {},
                   [](const B::Color&) {},
                   [](const B::Width&) {},
                   [](const B::Undo&) {},
                   [](const B::Redo&) {},
                   [](const B::Pin&) {},
                   [](const B::Recognize&) {},
                   [&](const B::LongCapture&) { stopScrolling(); },
                   [&](const B::Cancel&) { stopScrolling(); },
                   [&](const B::Copy&) { copyOut(); },
                   [&](const B::Save&) { saveOut(); },
                   [&](const B::Done&) { finish(); },
                   [&](const B::Move&) { refresh(); },
               },
               kind);
}

std::optional<QByteArray> OverlayController::exportScrolled()
{
    scrollingFrame(); // the rows the user saw last
    const Stitching::Stitcher& stitcher = scrolling->stitcher;
    const QImage content = stitcher.contentView();
    const QImage footer = stitcher.footerView();
    // Nothing read yet (a compositor still drawing the opening): the selection as it was frozen.
    if (content.isNull())
        return ImageExport::renderPNG(*model, Doc{}, scrolling->region, std::nullopt, std::nullopt);
    const int width = content.width();
    const QImage resolution(1, 1, QImage::Format_RGB32);
    // Compressed a strip at a time from the stitched rows themselves: no second image is made.
    return PngCodec::encodeRows(width, content.height() + footer.height(), true,
                                {resolution.dotsPerMeterX(), resolution.dotsPerMeterY()},
                                [&](int first, int last, QImage& strip) {
                                    for (int y = first; y < last; ++y) {
                                        const uchar* row = y < content.height()
                                                               ? content.constScanLine(y)
                                                               : footer.constScanLine(y - content.height());
                                        std::memcpy(strip.scanLine(y - first), row, std::size_t(width) * 4);
                                    }
                                    return true;
                                });
}

void OverlayController::repaintScrolling()
{
    if (const std::optional<Rect> strip = ScrollingView::strip(*this))
        for (CanvasView* view : views)
            view->repaintCanvas({strip->insetBy(-2, -2)});
}
