// Pixels: small helpers for rendering tests that probe pixels at known points: colour
// comparison with a tolerance and test images whose pixels name their own position.
#pragma once

#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace Pixels {

inline std::string describe(const QColor& c)
{
    return "rgba(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ", " + std::to_string(c.alpha()) + ")";
}

/// Every channel of `actual` within `tolerance` of `expected` (8-bit steps).
inline bool close(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

/// close() with a message naming both colours.
inline testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    if (close(actual, expected, tolerance))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << describe(actual) << " is not " << describe(expected) << " (±" << tolerance << ")";
}

/// A frozen pixel as the capture's overlay shows it outside the selection: dimmed by 45 %.
inline QColor dimmed(const QColor& c)
{
    return QColor(int(c.red() * 0.55 + 0.5), int(c.green() * 0.55 + 0.5), int(c.blue() * 0.55 + 0.5));
}

/// The colour of pixel (x, y), unpremultiplied.
inline QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

inline QImage solid(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

/// An opaque image whose pixel (x, y) is positionColor(x, y), so a probe tells which source
/// pixel was sampled. Positions up to 4095 are told apart.
inline QColor positionColor(int x, int y)
{
    return QColor(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) << 4 | ((y >> 8) & 0x0f));
}

inline QImage positionImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, positionColor(x, y));
    }
    return image;
}

/// 8-bit value of `alpha` of `top` over `bottom`, per channel, as a source-over blend gives it.
inline QColor over(const QColor& top, double alpha, const QColor& bottom)
{
    const auto mix = [alpha](double t, double b) {
        return int(std::lround(255 * (t * alpha + b * (1 - alpha))));
    };
    return QColor(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                  mix(top.blueF(), bottom.blueF()));
}

} // namespace Pixels
