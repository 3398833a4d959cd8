// RecognitionPanel: placement, looks (the toolbar's colours) and the buttons' reports.
#include "overlay/RecognitionPanel.h"

#include "annotate/Paint.h"
#include "overlay/Toolbar.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace {

constexpr double panelGap = 8;    // between the selection (or toolbar) and the panel
constexpr double panelMargin = 6; // between the panel and the edge of its display

QString panelCss(const Color& color)
{
    const QColor c = Paint::toQt(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString panelText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

Rect RecognitionPanel::frameFor(const Rect& given, std::optional<Rect> toolbar, const Rect& area)
{
    const Rect selection = given.standardized();
    const double width = std::clamp(selection.width, minWidth, maxWidth);
    // Beside the toolbar as well as the selection: the two together are what it must not cover.
    const Rect anchor = toolbar ? selection.unionWith(*toolbar) : selection;
    double x = selection.maxX() - width;
    double y = anchor.maxY() + panelGap;
    if (y + panelHeight > area.maxY() - panelMargin) {
        y = selection.maxY() - panelHeight - panelGap;
        if (toolbar && toolbar->minY() < selection.maxY())
            y = std::min(y, toolbar->minY() - panelHeight - panelGap); // above a toolbar inside
        if (y < selection.minY() + panelMargin)
            y = anchor.minY() - panelHeight - panelGap;
    }
    if (x + width > area.maxX() - panelMargin)
        x = area.maxX() - width - panelMargin;
    if (x < area.minX() + panelMargin)
        x = area.minX() + panelMargin;
    if (y + panelHeight > area.maxY() - panelMargin)
        y = area.maxY() - panelHeight - panelMargin;
    if (y < area.minY() + panelMargin)
        y = area.minY() + panelMargin;
    return {x, y, width, panelHeight};
}

namespace {

constexpr double panelInset = 10;
constexpr double panelButtonHeight = 28;
constexpr double panelButtonGap = 8;
constexpr double copyWidth = 64;
constexpr double copyAndCloseWidth = 100;

QRect toQRect(const Rect& r)
{
    return {int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)),
            int(std::lround(r.height))};
}

} // namespace

Rect RecognitionPanel::textFrame(Size size)
{
    return {panelInset, panelInset, size.width - 2 * panelInset,
            size.height - 2 * panelInset - panelButtonHeight - panelButtonGap};
}

Rect RecognitionPanel::copyAndCloseFrame(Size size)
{
    return {size.width - panelInset - copyAndCloseWidth, size.height - panelInset - panelButtonHeight,
            copyAndCloseWidth, panelButtonHeight};
}

Rect RecognitionPanel::copyFrame(Size size)
{
    const Rect next = copyAndCloseFrame(size);
    return {next.x - panelButtonGap - copyWidth, next.y, copyWidth, panelButtonHeight};
}

RecognitionPanel::RecognitionPanel(QWidget& view, const Rect& frame, const std::string& text) : QFrame(&view)
{
    setObjectName(QStringLiteral("recognitionPanel"));
    setGeometry(toQRect(frame));
    const Size size{double(width()), double(height())};
    // The toolbar's panel: its fill, outline and ink; the selected tool's blue for the button
    // that ends the capture.
    setStyleSheet(QStringLiteral("QFrame#recognitionPanel { background-color: %1; border: 1px solid %2; "
                                 "border-radius: 8px; }"
                                 "QPlainTextEdit { background-color: %3; color: %4; border: 1px solid %2; "
                                 "border-radius: 4px; selection-background-color: %5; }"
                                 "QLabel { color: %6; }"
                                 "QPushButton { background-color: %7; color: %4; border: none; "
                                 "border-radius: 6px; padding: 0px; }"
                                 "QPushButton:hover { background-color: %8; }"
                                 "QPushButton#copyAndClose { background-color: %5; }"
                                 "QPushButton:disabled { color: %6; }")
                      .arg(panelCss(Toolbar::bg), panelCss(Toolbar::bgStroke),
                           panelCss(Color::white(0.07, 0.95)), panelCss(Toolbar::ink), panelCss(Toolbar::on),
                           panelCss(Toolbar::inkDim), panelCss(Color::white(1.0, 0.1)),
                           panelCss(Color::white(1.0, 0.18))));
    QFont font = Paint::systemFont(QFont::Normal);
    font.setPixelSize(14);
    setFont(font);

    // Fixed places rather than layouts: the buttons are where a click (and a test) expects them.
    textField = new QPlainTextEdit(this);
    textField->setGeometry(toQRect(textFrame(size)));
    textField->setPlainText(QString::fromStdString(text));
    // A click puts the keyboard in the text; until then Return and Escape stay the capture's.
    textField->setFocusPolicy(Qt::ClickFocus);
    textField->setAttribute(Qt::WA_InputMethodEnabled, true);
    emptyLabel = new QLabel(panelText(nothingFound), this);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setGeometry(toQRect(textFrame(size)));
    const bool found = !text.empty();
    textField->setVisible(found);
    emptyLabel->setVisible(!found);

    copy = new QPushButton(panelText(copyLabel), this);
    copy->setGeometry(toQRect(copyFrame(size)));
    copyAndClose = new QPushButton(panelText(copyAndCloseLabel), this);
    copyAndClose->setGeometry(toQRect(copyAndCloseFrame(size)));
    copyAndClose->setObjectName(QStringLiteral("copyAndClose"));
    for (QPushButton* button : {copy, copyAndClose}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setEnabled(found);
        button->setCursor(Qt::ArrowCursor);
    }
    setCursor(Qt::ArrowCursor);

    connect(copy, &QPushButton::clicked, this, [this] {
        if (onCopy)
            onCopy(textToCopy());
    });
    connect(copyAndClose, &QPushButton::clicked, this, [this] {
        if (onCopyAndClose)
            onCopyAndClose(textToCopy());
    });
    show();
    raise();
}

std::string RecognitionPanel::textToCopy() const
{
    const QTextCursor cursor = textField->textCursor();
    // A selection spanning lines has paragraph separators where the text has line feeds.
    QString text = cursor.hasSelection() ? cursor.selectedText() : textField->toPlainText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text.toStdString();
}

void RecognitionPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (onEscape) {
            const std::function<void()> hook = onEscape; // the hook deletes this panel
            hook();
        }
        return;
    }
    QFrame::keyPressEvent(event);
}
