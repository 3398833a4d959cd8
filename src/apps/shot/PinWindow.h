// PinWindow: the pinned image's window: a frameless floating picture that the pointer drags,
// with copy, save and close on its keys. Never decides where it first appears (Actions does).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QWidget>

#include <optional>

class Desktop;

class PinWindow : public QWidget {
public:
    /// shown is drawn scaled into the window's size in points; png serves copy and save as is.
    /// Copies go to desktop's clipboard.
    /// Where translucency shows, the window is larger by a margin in which it paints its shadow.
    PinWindow(QImage shown, QByteArray png, Desktop& desktop, QSize sizeInPoints);

    /// Shows the window with the picture's top-left corner at pictureOrigin (global logical
    /// coordinates), above other windows and with the keyboard.
    void showAt(QPoint pictureOrigin);
    /// Where the picture lies in the window.
    QRect pictureRect() const;

    /// The shadow's width in points, where it is painted.
    static constexpr int shadowWidth = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// Copy, save and Escape; false for every other key.
    bool handleKey(const QKeyEvent& event);
    /// Ends the pin mode's event loop: the pinned image closes.
    void closePin();

    QImage shown;
    QByteArray png;
    Desktop& desktop;
    /// The margin around the picture that its shadow takes; none without translucency.
    QMargins shadow;
    /// Pointer position in screen coordinates when the drag began; absent when no drag.
    std::optional<QPointF> dragAnchor;
    /// The window's position when the drag began.
    QPoint dragOrigin;
};
