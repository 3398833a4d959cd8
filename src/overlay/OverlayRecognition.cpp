// OverlayController, text recognition role: W and 识别文字 read the selection's pixels as they
// are on screen (frozen pixels and the pick completion, no annotations) off the painting thread,
// and the text goes to the panel, or to the clipboard at the end of a text capture. The desktop
// is reached only through the platform seam.
#include "annotate/ImageExport.h"
#include "core/Overloaded.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "overlay/RecognitionPanel.h"
#include "overlay/TextRecognition.h"
#include "system/Files.h"

#include <unistd.h>

namespace {

constexpr std::string_view readingHint = "正在识别文字…";

/// The first line of a text, for the notification.
std::string firstLine(const std::string& text)
{
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

/// Closes the panel at once and deletes it once its event handlers have returned: Escape in
/// the panel closes it from its own key handler.
void closePanel(RecognitionState& state)
{
    if (QWidget* panel = state.panel.data()) {
        panel->hide();
        panel->deleteLater();
    }
    state.panel.clear();
}

} // namespace

void OverlayController::recognizeText()
{
    recognizeFor(RecognitionState::Purpose::panel);
}

void OverlayController::recognizeFor(RecognitionState::Purpose purpose)
{
    if (finished || textEditor.isTyping())
        return;
    if (!recognition)
        recognition = std::make_shared<RecognitionState>();
    RecognitionState& state = *recognition;
    if (state.current) {
        // A second W reads nothing new; a Return of a text capture takes the reading over.
        state.purpose = purpose == RecognitionState::Purpose::copyAndQuit ? purpose : state.purpose;
        return;
    }
    closePanel(state);
    if (!textReaders) {
        hint = "这里不能识别文字";
        refresh();
        return;
    }
    const Rect area = effectiveSelection();
    // What is on screen inside the selection: no annotations (they are not the text's).
    std::optional<QImage> image =
        ImageExport::renderImage(*model, Doc{}, area, pickCompletion, pickCompletionRect);
    if (!image) {
        hint = "选区太小，没有可识别的文字";
        refresh();
        return;
    }
    const double density = model->scale({area.midX(), area.midY()});
    state.purpose = purpose;
    const std::uint64_t serial = ++state.serial;
    state.current = std::make_unique<TextRecognition>(
        textReaders(), std::move(*image), density, &state.context,
        [this, serial](Ocr::Outcome outcome) { recognitionEnded(serial, std::move(outcome)); });
    state.currentSerial = serial;
    hint = std::string(readingHint);
    refresh();
}

bool OverlayController::dismissRecognition()
{
    if (!recognition)
        return false;
    RecognitionState& state = *recognition;
    if (state.current) {
        // The reader stops between two words; its thread ends in the background meanwhile.
        state.current->stop();
        state.stopping.emplace_back(state.currentSerial, std::move(state.current));
        if (hint == readingHint)
            hint.reset();
        refresh();
        return true;
    }
    if (state.panel) {
        closePanel(state);
        for (CanvasView* view : views)
            view->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void OverlayController::closeStaleRecognitionPanel()
{
    // A new, moved or resized selection has text of its own; the panel would sit beside it
    // showing another's.
    if (recognition && recognition->panel && !(effectiveSelection() == recognition->panelSelection))
        closePanel(*recognition);
}

void OverlayController::recognitionEnded(std::uint64_t serial, Ocr::Outcome outcome)
{
    RecognitionState& state = *recognition;
    // A stopped reading's outcome (Stopped, or what it had read before it noticed) is dropped;
    // its thread has handed it over as its last act, and is collected.
    if (!state.current || serial != state.currentSerial) {
        std::erase_if(state.stopping, [serial](const auto& stopped) { return stopped.first == serial; });
        return;
    }
    state.current.reset();
    if (hint == readingHint)
        hint.reset();
    if (const auto* failed = std::get_if<Ocr::Failed>(&outcome)) {
        hint = "识别文字没成功：" + failed->message;
        refresh();
        return;
    }
    const std::string text = std::get<Ocr::Text>(outcome).text;
    if (state.purpose == RecognitionState::Purpose::copyAndQuit && !text.empty()) {
        copyRecognizedText(text, true);
        return;
    }
    showRecognitionPanel(text);
    refresh();
}

void OverlayController::showRecognitionPanel(const std::string& text)
{
    const Rect area = effectiveSelection();
    const Point centre{area.midX(), area.midY()};
    const Shot* display = model->shot(centre);
    const Rect bounds = display ? display->rect : model->canvas;
    CanvasView* host = nullptr;
    for (std::size_t i = 0; i < views.size() && i < model->shots.size(); ++i)
        if (!host || (display && model->shots[i].rect == display->rect))
            host = views[i];
    if (!host)
        return; // no windows (the self-check): nothing to show the text in
    const std::optional<Rect> toolbarFrame = toolbar ? std::optional<Rect>(toolbar->frame) : std::nullopt;
    const Rect frame = RecognitionPanel::frameFor(area, toolbarFrame, bounds)
                           .offsetBy(-host->canvasOrigin.x, -host->canvasOrigin.y);
    auto* panel = new RecognitionPanel(*host, frame, text);
    panel->onCopy = [this](const std::string& copied) { copyRecognizedText(copied, false); };
    panel->onCopyAndClose = [this](const std::string& copied) { copyRecognizedText(copied, true); };
    panel->onEscape = [this] { dismissRecognition(); };
    recognition->panel = panel;
    recognition->panelSelection = area;
}

void OverlayController::copyRecognizedText(const std::string& text, bool close)
{
    if (finished || text.empty())
        return;
    const std::optional<std::string> failure =
        platform ? platform->copyText(text) : std::optional<std::string>("没有可用的桌面");
    if (failure) {
        hint = "复制文字没成功：" + *failure;
        refresh();
        return;
    }
    if (!close)
        return;
    // As a text capture promises: the text on standard output too, and the notification's line.
    const std::string line = text + "\n";
    Files::writeAll(STDOUT_FILENO, line.data(), line.size());
    if (!args.report.empty())
        Files::replaceAtomically(
            args.report, QByteArray::fromStdString("text-copied\t" + firstLine(text) + "\n"), 0600, false);
    quit(ExitCode::handledElsewhere);
}
