// PinWindow: drags in screen coordinates, so that the window moving under the pointer does not
// feed back into the drag; keys through the same translation as the overlay's.
#include "apps/shot/PinWindow.h"

#include "desktop/Desktop.h"
#include "overlay/Actions.h"
#include "overlay/KeyTranslation.h"
#include "overlay/Outcome.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

PinWindow::PinWindow(QImage shown, QByteArray png, Desktop& desktop, QSize sizeInPoints)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      shown(std::move(shown)), png(std::move(png)), desktop(desktop)
{
    setWindowTitle(QStringLiteral("MirrowenShot 钉图"));
    setAttribute(Qt::WA_TranslucentBackground, true); // transparent pixels stay transparent
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeInPoints);
}

void PinWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(rect(), shown);
}

void PinWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        closePin();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    dragAnchor = event->globalPosition();
    dragOrigin = pos();
}

void PinWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragAnchor)
        return;
    const QPointF moved = event->globalPosition() - *dragAnchor;
    move(dragOrigin + moved.toPoint());
}

void PinWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragAnchor.reset();
}

void PinWindow::keyPressEvent(QKeyEvent* event)
{
    if (!handleKey(*event))
        QWidget::keyPressEvent(event);
}

bool PinWindow::handleKey(const QKeyEvent& event)
{
    const KeyPress key = KeyTranslation::fromQt(event.key(), event.modifiers(), event.text());
    if ((key.modifierFlags & ModifierFlag::command) != 0 && !key.charactersIgnoringModifiers.empty()) {
        const QString chars = QString::fromStdString(key.charactersIgnoringModifiers).toLower();
        if (chars == QStringLiteral("c")) {
            if (const std::optional<std::string> error = desktop.copyPNG(png))
                shotStderr("复制到剪贴板失败：" + *error);
            return true;
        }
        if (chars == QStringLiteral("s")) {
            Actions::savePNG(png, Actions::defaultShotName(), this);
            return true;
        }
        return false;
    }
    if (key.keyCode == KeyCode::escape) {
        closePin();
        return true;
    }
    return false;
}

void PinWindow::closePin()
{
    hide();
    QApplication::quit();
}
