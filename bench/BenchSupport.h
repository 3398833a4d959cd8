// BenchSupport: what several benchmarks need: an application object for fonts and painting
// (benchmark_main owns main()), and a screenshot-like picture that compresses as a real one does.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdlib>

namespace BenchSupport {

/// Creates the application once, on Qt's offscreen platform (with its options, if given). Never destroyed:
/// destroying it among the other static objects at exit races Qt's own.
inline void ensureApplication(const char* platform = "offscreen")
{
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", platform, 1);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

/// A desktop: a gradient wallpaper and overlapping windows with title bars, shadows and rows
/// of "text" strokes; seed varies the colours and the strokes.
inline QImage screenshotLike(int width, int height, int seed = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wallpaper(0, 0, width, height);
    wallpaper.setColorAt(0, QColor(30 + seed * 20, 60, 110));
    wallpaper.setColorAt(1, QColor(160, 90, 60 + seed * 20));
    painter.fillRect(image.rect(), wallpaper);
    const int unit = width / 64;
    for (int w = 0; w < 6; ++w) {
        const QRect frame(unit * (2 + w * 9), unit * (2 + w * 4), unit * 28, unit * 20);
        painter.fillRect(frame.adjusted(6, 6, 6, 6), QColor(0, 0, 0, 60)); // shadow
        painter.fillRect(frame, QColor(245 - w * 8, 245, 240));
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), unit)), QColor(60 + w * 20, 60, 70));
        painter.setPen(QColor(40, 40, 40));
        for (int line = 0; line < 30; ++line) {
            const int y = frame.top() + unit * 2 + line * (unit / 2 + 4);
            int x = frame.left() + unit;
            for (int word = 0; x < frame.right() - unit; ++word) {
                const int length = 8 + (line * 7 + word * 13 + w * 5 + seed) % 40;
                painter.drawLine(x, y, x + length, y);
                painter.drawLine(x, y + 1, x + length - 2, y + 1);
                x += length + 6;
            }
        }
    }
    return image;
}

} // namespace BenchSupport
