// RecognitionPanel: the panel beside the selection that shows the recognised text, editable,
// with 复制 and 复制并关闭; its place by the toolbar's rules. Reports through callbacks only;
// never touches the clipboard or the capture.
#pragma once

#include "core/Geometry.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class RecognitionPanel final : public QFrame {
public:
    static constexpr std::string_view nothingFound = "没有认出文字";
    static constexpr std::string_view copyLabel = "复制";
    static constexpr std::string_view copyAndCloseLabel = "复制并关闭";
    static constexpr double minWidth = 320;
    static constexpr double maxWidth = 560;
    static constexpr double panelHeight = 200;

    /// The panel's frame (canvas points) for a selection and the toolbar beside it (if any), kept
    /// 6 points inside `area` (the display): below both and right-aligned with the selection,
    /// else inside the selection along its bottom edge, else above, as the toolbar goes. As
    /// wide as the selection within minWidth ... maxWidth.
    static Rect frameFor(const Rect& selection, std::optional<Rect> toolbar, const Rect& area);
    /// Where the text, 复制 and 复制并关闭 lie in a panel of `size`, relative to its corner.
    static Rect textFrame(Size size);
    static Rect copyFrame(Size size);
    static Rect copyAndCloseFrame(Size size);

    /// A panel in `view` at `frame` (view coordinates) showing `text`, or that nothing was found
    /// when it is empty. Shown at once; the keyboard stays where it was.
    RecognitionPanel(QWidget& view, const Rect& frame, const std::string& text);

    /// 复制 with the text to copy: the selected part of the panel's text, else all of it.
    std::function<void(const std::string&)> onCopy;
    /// 复制并关闭, likewise.
    std::function<void(const std::string&)> onCopyAndClose;
    /// Escape while the keyboard is in the panel.
    std::function<void()> onEscape;

    /// What 复制 copies now.
    std::string textToCopy() const;
    QPlainTextEdit* editor() const { return textField; }
    QPushButton* copyButton() const { return copy; }
    QPushButton* copyAndCloseButton() const { return copyAndClose; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPlainTextEdit* textField = nullptr;
    QLabel* emptyLabel = nullptr;
    QPushButton* copy = nullptr;
    QPushButton* copyAndClose = nullptr;
};
