// PinWindow: the pinned image's window: a frameless floating picture that the pointer drags and
// the wheel zooms and fades, with copy, save, reset and close on its keys. Never decides where it
// first appears (Actions does).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QTimer>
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

    /// The zoom in percent of the picture's size at the pin's density, and its limits and step.
    int zoom() const { return zoomPercent; }
    static constexpr int minZoom = 10, maxZoom = 500, zoomStep = 10;
    /// The picture's opacity in percent, and its limits and step.
    int opacity() const { return opacityPercent; }
    static constexpr int minOpacity = 20, maxOpacity = 100, opacityStep = 10;
    /// Zooms to percent (clamped) keeping the picture's point at `anchor` (window coordinates)
    /// where it is on screen, as far as the desktop lets the window move.
    void zoomTo(int percent, QPointF anchor);
    /// Sets the opacity (clamped); only where the desktop shows translucent windows.
    void setOpacityPercent(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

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
    /// The picture's size in points at 100 %.
    QSize baseSize;
    int zoomPercent = 100;
    int opacityPercent = 100;
    /// Wheel movement short of a whole step (high-resolution wheels send eighths of one).
    int wheelRemainder = 0;
    /// Keeps the zoom label up for a moment after each change.
    QTimer zoomLabel;
};
