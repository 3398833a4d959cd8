// TextEditor: the one-line field in which a text annotation is typed, reporting the outcome
// (commit or cancel) through two callbacks. Never touches the document or the controller.
#pragma once

#include "core/Color.h"
#include "core/Geometry.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLineEdit;
class QWidget;

class TextEditor {
public:
    /// Shown in the empty field.
    static constexpr std::string_view placeholder = "输入文字，回车确认";
    static constexpr double fieldWidth = 240;

    TextEditor();
    /// Closes an open field without running either callback.
    ~TextEditor();
    TextEditor(const TextEditor&) = delete;
    TextEditor& operator=(const TextEditor&) = delete;

    /// Called with the text exactly as typed when a non-blank text is committed.
    std::function<void(const std::string&)> onCommit;
    /// Called when the typing is cancelled.
    std::function<void()> onCancel;

    /// The field's frame for a press at q in a view with these bounds (view coordinates): 4
    /// points above the press and 4 points inside the edges; the left and top margins win.
    static Rect fieldFrame(Point q, double size, const Rect& bounds);

    /// Opens the field in view at q (view coordinates) and gives it the keyboard; does nothing
    /// while a field is open.
    void begin(QWidget& view, Point q, const Color& color, double size);
    /// Closes the field and reports a non-blank text through onCommit; nothing without a field.
    void commit();
    /// Closes the field, emptied, and runs onCancel; nothing without a field.
    void cancel();

    /// The open field; null while no text is being typed.
    QLineEdit* field() const;
    bool isTyping() const { return field() != nullptr; }

private:
    void teardown(bool clear);
    /// The field stopped editing (focus went elsewhere): commits when it is still the open one.
    void editingEnded(const QLineEdit* which);

    QPointer<QLineEdit> openField;
    /// Where the keyboard goes back to when the field closes.
    QPointer<QWidget> host;
    /// Lets work queued by the field find out whether this editor still exists.
    std::shared_ptr<TextEditor*> self;
};
