// TextEditor: placement, looks and life cycle of the inline text field. Reports through its
// callbacks only; never decides what a committed text becomes.
#include "overlay/TextEditing.h"

#include "annotate/Paint.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

/// The field with its three outcomes as hooks: Return or Enter, Escape, and focus leaving it.
class TextField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    std::function<void()> onReturn;
    std::function<void()> onEscape;
    std::function<void()> onFocusLost;

    /// Forgets every hook: after this no outcome is reported any more.
    void detach()
    {
        onReturn = nullptr;
        onEscape = nullptr;
        onFocusLost = nullptr;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return run(onReturn, event);
        if (key == Qt::Key_Escape)
            return run(onEscape, event);
        QLineEdit::keyPressEvent(event);
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        // The field's own context menu takes the focus for a moment; typing goes on after it.
        if (event->reason() != Qt::PopupFocusReason && onFocusLost) {
            const std::function<void()> hook = onFocusLost;
            hook();
        }
    }

private:
    /// Runs a copy of the hook: the hook closes the field, which clears the hooks themselves.
    static void run(const std::function<void()>& hook, QKeyEvent* event)
    {
        event->accept();
        if (hook) {
            const std::function<void()> copy = hook;
            copy();
        }
    }
};

QString cssColor(const Color& color)
{
    const QColor c = Paint::toQt(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

bool isBlank(const QString& text)
{
    // Blanks and line ends of every kind, as the input method may deliver them.
    return text.trimmed().isEmpty();
}

} // namespace

TextEditor::TextEditor() : self(std::make_shared<TextEditor*>(this)) {}

TextEditor::~TextEditor()
{
    onCommit = nullptr;
    onCancel = nullptr;
    *self = nullptr;
    if (openField) {
        static_cast<TextField*>(openField.data())->detach();
        // Not deleteLater: the field must not outlive the editor even for one turn of the loop.
        delete openField.data();
    }
}

Rect TextEditor::fieldFrame(Point q, double size, const Rect& bounds)
{
    const double h = std::max(14 + size, 26.0);
    double x = q.x;
    if (q.x + fieldWidth > bounds.maxX() - 4)
        x = bounds.maxX() - 4 - fieldWidth;
    x = std::max(bounds.minX() + 4, x);
    double y = q.y - 4;
    if (y + h > bounds.maxY() - 4)
        y = bounds.maxY() - 4 - h;
    y = std::max(bounds.minY() + 4, y);
    return {x, y, fieldWidth, h};
}

void TextEditor::begin(QWidget& view, Point q, const Color& color, double size)
{
    if (openField)
        return;
    const Rect frame = fieldFrame(q, size, {0, 0, double(view.width()), double(view.height())});

    auto* field = new TextField(&view);
    // Widgets sit on whole logical pixels; canvas points are logical pixels.
    field->setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                       static_cast<int>(fieldWidth), static_cast<int>(std::lround(frame.height)));
    field->setPlaceholderText(QString::fromUtf8(placeholder.data(), qsizetype(placeholder.size())));

    QFont font = Paint::systemFont(QFont::Normal);
    // The text size is in canvas points, that is logical pixels, whatever the screen's DPI.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    field->setFont(font);

    // A nearly opaque dark grey panel with a thin square edge; no focus ring. The placeholder
    // takes the text colour, dimmed, from the style sheet.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; "
                       "border: 1px solid %3; border-radius: 0px; padding: 0px 3px; }")
            .arg(cssColor(Color::white(0.07, 0.92)), cssColor(color), cssColor(Color::white(1, 0.35))));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Chinese and every other composed text arrives through the input method.
    field->setAttribute(Qt::WA_InputMethodEnabled, true);

    field->onReturn = [this] { commit(); };
    field->onEscape = [this] { cancel(); };
    // The focus moves before the event that moved it is handled; when that is a press on the
    // overlay, the press itself commits (and does nothing else). So the commit for a lost focus
    // waits for the next turn of the loop, and only happens if the field is still open then.
    field->onFocusLost = [field, weak = std::weak_ptr<TextEditor*>(self)] {
        QMetaObject::invokeMethod(
            field,
            [field, weak] {
                if (const auto editor = weak.lock(); editor && *editor)
                    (*editor)->editingEnded(field);
            },
            Qt::QueuedConnection);
    };

    openField = field;
    host = &view;
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    view.update();
}

QLineEdit* TextEditor::field() const
{
    return openField.data();
}

void TextEditor::teardown(bool clear)
{
    if (!openField)
        return;
    auto* field = static_cast<TextField*>(openField.data());
    openField = nullptr;
    field->detach();
    if (clear)
        field->clear();
    field->hide();
    // Later, not now: this may run inside one of the field's own event handlers.
    field->deleteLater();
    if (host) {
        host->setFocus(Qt::OtherFocusReason);
        host->update();
    }
}

void TextEditor::commit()
{
    if (!openField)
        return;
    const QString text = openField->text();
    teardown(false);
    if (isBlank(text))
        return;
    if (onCommit)
        onCommit(text.toStdString());
}

void TextEditor::cancel()
{
    if (!openField)
        return;
    teardown(true);
    if (onCancel)
        onCancel();
}

void TextEditor::editingEnded(const QLineEdit* which)
{
    if (openField && openField.data() == which)
        commit();
}
