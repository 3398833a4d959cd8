// OverlayController, command role: keys and toolbar buttons, undo and redo, and the five ways a
// capture ends. The desktop is reached only through the platform seam; never paints.
#include "annotate/ImageExport.h"
#include "core/Overloaded.h"
#include "overlay/Actions.h"
#include "overlay/CanvasView.h"
#include "overlay/Outcome.h"
#include "overlay/OverlayController.h"
#include "system/Files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

/// Letter commands match the key's character in either case; other characters are left alone.
std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<ToolKind> toolForKey(const std::string& chars)
{
    static constexpr std::array<std::pair<char, ToolKind>, 9> keys{{
        {'v', ToolKind::pointer},
        {'r', ToolKind::rect},
        {'o', ToolKind::ellipse},
        {'a', ToolKind::arrow},
        {'b', ToolKind::pen},
        {'h', ToolKind::highlighter},
        {'t', ToolKind::text},
        {'n', ToolKind::number},
        {'m', ToolKind::mosaic},
    }};
    if (chars.size() != 1)
        return std::nullopt;
    for (const auto& [key, tool] : keys)
        if (chars[0] == key)
            return tool;
    return std::nullopt;
}

/// Tells the caller how the capture ended well, where it asked to be told. Best effort: the
/// capture itself has succeeded already, and the report only shapes a notification.
void reportEnding(const OverlayArgs& args, const std::string& line)
{
    if (!args.report.empty())
        Files::replaceAtomically(args.report, QByteArray::fromStdString(line + "\n"), 0600, false);
}

} // namespace

bool OverlayController::keyDown(const KeyPress& event)
{
    const std::string chars = asciiLower(event.charactersIgnoringModifiers);
    const std::uint64_t flags = event.modifierFlags;
    if (textEditor.isTyping())
        return false; // keys belong to the text field
    if (scrolling)
        return scrollingKeyDown(event);

    switch (event.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
        finish();
        return true;
    case KeyCode::backspace:
    case KeyCode::forwardDelete:
        doc.undo();
        refresh();
        return true;
    case KeyCode::escape:
        if (dismissRecognition())
            return true;
        if (selection) {
            selection.reset();
            pickWindowID.reset();
            pickCompletion.reset();
            pickCompletionRect.reset();
            hint.reset();
            refresh();
        } else {
            cancel();
        }
        return true;
    default:
        break;
    }
    if (arrowKey(event))
        return true;

    if (flags & ModifierFlag::command) {
        if (chars == "z") {
            if (flags & ModifierFlag::shift)
                doc.redo();
            else
                doc.undo();
            refresh();
            return true;
        }
        if (chars == "c") {
            copyOut();
            return true;
        }
        if (chars == "s") {
            saveOut();
            return true;
        }
        return false;
    }

    if (const std::optional<ToolKind> tool = toolForKey(chars)) {
        state.tool = *tool;
        refresh();
        return true;
    }
    if (chars == "p") {
        pinOut();
        return true;
    }
    if (chars == "c") {
        copyColor((flags & ModifierFlag::shift) != 0);
        return true;
    }
    if (chars == "l") {
        startScrolling();
        return true;
    }
    if (chars == "w") {
        recognizeText();
        return true;
    }
    if (chars.size() == 1 && chars[0] >= '1' && chars[0] <= '8') {
        state.colorIndex = chars[0] - '1';
        refresh();
        return true;
    }
    return false;
}

void OverlayController::handleToolbar(const ToolbarButtonKind& kind)
{
    namespace B = ToolbarButtons;
    if (scrolling) {
        scrollingToolbar(kind);
        return;
    }
    std::visit(Overloaded{
                   [&](const B::Tool& tool) {
                       state.tool = tool.tool;
                       refresh();
                   },
                   [&](const B::Color& color) {
                       state.colorIndex = color.index;
                       refresh();
                   },
                   [&](const B::Width& width) {
                       state.widthIndex = width.index;
                       refresh();
                   },
                   [&](const B::LongCapture&) { startScrolling(); },
                   [&](const B::Undo&) {
                       doc.undo();
                       refresh();
                   },
                   [&](const B::Redo&) {
                       doc.redo();
                       refresh();
                   },
                   [&](const B::Copy&) { copyOut(); },
                   [&](const B::Save&) { saveOut(); },
                   [&](const B::Pin&) { pinOut(); },
                   [&](const B::Cancel&) { cancel(); },
                   [&](const B::Done&) { finish(); },
                   [&](const B::Recognize&) { recognizeText(); },
                   [&](const B::Move&) { refresh(); },
               },
               kind);
}

std::optional<QByteArray> OverlayController::exportPNG()
{
    if (scrolling)
        return exportScrolled();
    return ImageExport::renderPNG(*model, doc, effectiveSelection(), pickCompletion, pickCompletionRect);
}

void OverlayController::cancel()
{
    if (textEditor.isTyping()) {
        textEditor.cancel();
        return;
    }
    quit(ExitCode::cancelled);
}

void OverlayController::finish()
{
    if (textEditor.isTyping()) {
        textEditor.commit();
        return;
    }
    if (finished)
        return; // an ended capture writes nothing more
    if (args.finishWithText) {
        recognizeFor(RecognitionState::Purpose::copyAndQuit);
        return;
    }
    const std::optional<QByteArray> data = exportPNG();
    if (!data) {
        shotStderr("导出图片失败");
        quit(ExitCode::error);
        return;
    }
    if (args.noReplace) {
        const Files::Created created = Files::createUnused(args.out, *data, 0666);
        if (created.path.empty()) {
            shotStderr("写盘失败 " + args.out + ": " + created.error);
            quit(ExitCode::error);
            return;
        }
        const std::string line = created.path + "\n";
        Files::writeAll(STDOUT_FILENO, line.data(), line.size());
        reportEnding(args, "saved\t" + created.path);
    } else if (const std::optional<std::string> error =
                   Files::replaceAtomically(args.out, *data, 0666, true)) {
        shotStderr("写盘失败 " + args.out + ": " + *error);
        quit(ExitCode::error);
        return;
    } else {
        reportEnding(args, "saved\t" + args.out);
    }
    // The copy is extra: one that fails says so (copyPNG does) and the capture is still done.
    if (args.copySaved && platform)
        platform->copyPNG(*data);
    quit(ExitCode::done);
}

void OverlayController::copyOut()
{
    if (finished)
        return;
    const std::optional<QByteArray> data = exportPNG();
    // Without a desktop there is no clipboard; a copy that did not happen is not a success.
    if (!data || !platform || !platform->copyPNG(*data)) {
        quit(ExitCode::error);
        return;
    }
    reportEnding(args, "copied");
    quit(ExitCode::handledElsewhere);
}

void OverlayController::saveOut()
{
    if (finished)
        return;
    const std::optional<QByteArray> data = exportPNG();
    if (!data) {
        quit(ExitCode::error);
        return;
    }
    // Without a desktop no dialog can run: nothing is written and the capture goes on.
    if (platform) {
        platform->hideWindows();
        saveDialog = SaveDialog::open;
        const bool saved = platform->savePNG(*data, defaultFileName());
        const bool monitorsChanged = saveDialog == SaveDialog::openWhileMonitorsChanged;
        saveDialog = SaveDialog::closed;
        if (saved) {
            reportEnding(args, "saved-as");
            quit(ExitCode::handledElsewhere);
            return;
        }
        if (monitorsChanged) {
            quit(ExitCode::cancelled);
            return;
        }
        platform->showWindows();
    }
    for (CanvasView* view : views)
        view->setFocus(Qt::OtherFocusReason);
    refresh();
}

void OverlayController::monitorsChanged()
{
    if (saveDialog == SaveDialog::closed)
        quit(ExitCode::cancelled);
    else
        saveDialog = SaveDialog::openWhileMonitorsChanged;
}

void OverlayController::pinOut()
{
    if (finished)
        return;
    const std::optional<QByteArray> data = exportPNG();
    if (!data) {
        quit(ExitCode::error);
        return;
    }
    const Rect r = effectiveSelection();
    const double scale = model->scale({r.midX(), r.midY()});
    const std::optional<std::string> failure = platform ? platform->pin(*data, {r.minX(), r.minY()}, scale)
                                                        : std::optional<std::string>("没有可用的桌面");
    if (failure) {
        hint = "钉图没成功：" + *failure;
        refresh();
        return;
    }
    reportEnding(args, "pinned");
    quit(ExitCode::handledElsewhere);
}

std::string OverlayController::defaultFileName() const
{
    return Actions::defaultFileName(std::time(nullptr), Actions::NameLocale::process);
}
