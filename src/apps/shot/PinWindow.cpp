// PinWindow: drags in screen coordinates, so that the window moving under the pointer does not
// feed back into the drag; keys through the same translation as the overlay's.
#include "apps/shot/PinWindow.h"

#include "annotate/Draw2D.h"
#include "desktop/Desktop.h"
#include "overlay/Actions.h"
#include "overlay/KeyTranslation.h"
#include "overlay/Outcome.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

/// The shadow's darkest alpha, along the picture's edge.
constexpr int shadowAlpha = 90;
/// How long the zoom label shows after a change.
constexpr int zoomLabelMs = 1200;
/// One notch of an ordinary wheel, in Qt's eighths of a degree.
constexpr int wheelNotch = 120;

/// Paints a soft shadow into the margin around `inside`: dark along the edge, clear at the
/// window's edge, round at the corners.
void paintShadow(QPainter& painter, const QRect& inside, const QMargins& margin)
{
    const QColor dark(0, 0, 0, shadowAlpha), clear(0, 0, 0, 0);
    const QRectF in(inside);
    const auto band = [&](const QRectF& area, QPointF from, QPointF to) {
        QLinearGradient gradient(from, to);
        gradient.setColorAt(0, dark);
        gradient.setColorAt(1, clear);
        painter.fillRect(area, gradient);
    };
    const double l = margin.left(), r = margin.right(), t = margin.top(), b = margin.bottom();
    band({in.left(), in.top() - t, in.width(), t}, {0, in.top()}, {0, in.top() - t});
    band({in.left(), in.bottom(), in.width(), b}, {0, in.bottom()}, {0, in.bottom() + b});
    band({in.left() - l, in.top(), l, in.height()}, {in.left(), 0}, {in.left() - l, 0});
    band({in.right(), in.top(), r, in.height()}, {in.right(), 0}, {in.right() + r, 0});
    const auto corner = [&](QPointF centre, const QRectF& area, double radius) {
        QRadialGradient gradient(centre, radius);
        gradient.setColorAt(0, dark);
        gradient.setColorAt(1, clear);
        painter.fillRect(area, gradient);
    };
    corner(in.topLeft(), {in.left() - l, in.top() - t, l, t}, std::max(l, t));
    corner(in.topRight(), {in.right(), in.top() - t, r, t}, std::max(r, t));
    corner(in.bottomLeft(), {in.left() - l, in.bottom(), l, b}, std::max(l, b));
    corner(in.bottomRight(), {in.right(), in.bottom(), r, b}, std::max(r, b));
}

} // namespace

PinWindow::PinWindow(QImage shown, QByteArray png, Desktop& desktop, QSize sizeInPoints)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      shown(std::move(shown)), png(std::move(png)), desktop(desktop),
      shadow(desktop.showsTranslucency() ? QMargins(shadowWidth, shadowWidth, shadowWidth, shadowWidth)
                                         : QMargins()),
      baseSize(sizeInPoints)
{
    zoomLabel.setSingleShot(true);
    connect(&zoomLabel, &QTimer::timeout, this, [this] { update(); });
    setWindowTitle(QStringLiteral("MirrowenShot 钉图"));
    setAttribute(Qt::WA_TranslucentBackground, true); // transparent pixels stay transparent
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeInPoints.grownBy(shadow));
}

void PinWindow::showAt(QPoint pictureOrigin)
{
    // Placed before the native window exists: a move to where a new widget already is would
    // change nothing later, and the window manager would place the window itself.
    move(pictureOrigin - QPoint(shadow.left(), shadow.top()));
    winId();
    desktop.prepareFloating(*this, shadow);
    show();
    raise();
    desktop.activateFloating(*this);
    setFocus(Qt::OtherFocusReason);
}

QRect PinWindow::pictureRect() const
{
    return rect().marginsRemoved(shadow);
}

void PinWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!shadow.isNull()) {
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paintShadow(painter, pictureRect(), shadow);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    painter.setOpacity(opacityPercent / 100.0);
    // Smooth when scaled; pixel for pixel where the window shows the picture at its own size.
    const QRect picture = pictureRect();
    const QSizeF device = QSizeF(picture.size()) * devicePixelRatioF();
    const bool exact =
        std::lround(device.width()) == shown.width() && std::lround(device.height()) == shown.height();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    painter.drawImage(picture, shown);
    if (zoomLabel.isActive()) {
        painter.setOpacity(1);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setClipRect(picture);
        Draw2D::label(painter, std::to_string(zoomPercent) + "%",
                      {picture.left() + 6.0, picture.top() + 6.0});
    }
}

void PinWindow::zoomTo(int percent, QPointF anchor)
{
    percent = std::clamp(percent, minZoom, maxZoom);
    if (percent == zoomPercent) {
        zoomLabel.start(zoomLabelMs); // at a limit the label still says where the zoom stands
        update();
        return;
    }
    const QRect before = pictureRect();
    const QPointF share((anchor.x() - before.left()) / std::max(1, before.width()),
                        (anchor.y() - before.top()) / std::max(1, before.height()));
    const QPointF anchorOnScreen = QPointF(pos()) + anchor;
    zoomPercent = percent;
    const QSize size(std::max(1, int(std::lround(baseSize.width() * percent / 100.0))),
                     std::max(1, int(std::lround(baseSize.height() * percent / 100.0))));
    setFixedSize(size.grownBy(shadow));
    desktop.floatingResized(*this, shadow);
    const QPointF pictureOrigin =
        anchorOnScreen - QPointF(share.x() * size.width(), share.y() * size.height());
    move(pictureOrigin.toPoint() - QPoint(shadow.left(), shadow.top()));
    zoomLabel.start(zoomLabelMs);
    update();
}

void PinWindow::setOpacityPercent(int percent)
{
    if (!desktop.showsTranslucency())
        return; // without a compositor a faded picture would only darken
    percent = std::clamp(percent, minOpacity, maxOpacity);
    if (percent == opacityPercent)
        return;
    opacityPercent = percent;
    update();
}

void PinWindow::wheelEvent(QWheelEvent* event)
{
    event->accept();
    wheelRemainder += event->angleDelta().y();
    const int steps = wheelRemainder / wheelNotch;
    wheelRemainder -= steps * wheelNotch;
    if (steps == 0)
        return;
    if (event->modifiers().testFlag(Qt::ControlModifier))
        setOpacityPercent(opacityPercent + steps * opacityStep);
    else
        zoomTo(zoomPercent + steps * zoomStep, event->position());
}

void PinWindow::mousePressEvent(QMouseEvent* event)
{
    if (!pictureRect().contains(event->position().toPoint()))
        return; // the shadow is no part of the picture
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
    // Where a window cannot place itself, the desktop moves it from the drag's first motion on (not
    // from the press: a click that ends before the desktop hears of it would leave the window
    // following the pointer).
    if (desktop.moveFloatingWithPointer(*this)) {
        dragAnchor.reset();
        return;
    }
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
    if (key.charactersIgnoringModifiers == "1" && (key.modifierFlags & ModifierFlag::option) == 0) {
        // Back to the picture as it was pinned: its size, about its centre, and opaque.
        const QRect picture = pictureRect();
        opacityPercent = maxOpacity;
        zoomTo(100, QPointF(picture.center()));
        update();
        return true;
    }
    return false;
}

void PinWindow::closePin()
{
    hide();
    QApplication::quit();
}
