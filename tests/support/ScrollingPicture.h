// ScrollingPicture: the tall picture the scrolling-capture tests show in their scrolled window
// (tests/data/scroll_window.py), and where that window stands, on X11 and on sway alike.
#pragma once

#include <QImage>

namespace ScrollingPicture {

/// The window's top-left corner and the size of its scrolled view, in points.
constexpr int windowX = 200;
constexpr int windowY = 100;
constexpr int viewWidth = 400;
constexpr int viewHeight = 420;

/// Row y of the picture: a colour no other row has, and columns that differ.
inline QImage tallPicture(int height)
{
    QImage image(viewWidth, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < viewWidth; ++x)
            row[x] = qRgb(y & 0xff, (y >> 8) * 40 & 0xff, (x / 4 + y * 3) & 0xff);
    }
    return image;
}

} // namespace ScrollingPicture
