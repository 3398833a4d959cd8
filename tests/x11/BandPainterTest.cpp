// BandPainter: whatever the band size, pixel ratio and region, the bands put together are the
// pixels a paint of the whole surface makes, and nothing outside the region is handed on.
// Qt clips antialiased straight lines to the clip in floating point, so where a band's edge cuts
// one its edge pixels may come out a few levels apart; everything else is exact, and the
// picture below makes any misplaced pixel differ by far more than that.
#include "x11/BandPainter.h"

#include <QFont>
#include <QPainter>

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

/// A picture where neighbouring pixels differ by dozens of levels, drawn stretched, so that any
/// shifted pixel shows.
QImage bandPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37) & 0xff, (y * 53) & 0xff, (x * 29 + y * 71) & 0xff));
    return image;
}

/// Levels a colour channel may be off where a band's edge cuts an antialiased line.
constexpr int lineTolerance = 6;

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= lineTolerance && std::abs(qGreen(a) - qGreen(b)) <= lineTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= lineTolerance;
}

/// A view's kinds of painting: a scaled image, dimming, antialiased curves, hairlines and text.
void paintScene(QPainter& painter, const QRegion& clip, QSize logicalSize)
{
    static const QImage picture = bandPattern(300, 200);
    painter.setClipRegion(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(logicalSize)), picture);
    painter.fillRect(QRectF(0, 0, logicalSize.width(), logicalSize.height()), QColor(0, 0, 0, 115));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(QRectF(20.5, 15.5, 90, 60));
    painter.setPen(QPen(QColor(255, 80, 40), 3.5));
    painter.drawEllipse(QRectF(40.3, 30.7, 120, 70));
    painter.drawLine(QPointF(3, 140), QPointF(190, 5));
    QFont font;
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::yellow);
    painter.drawText(QPointF(25, 120), QStringLiteral("宽 1920 × 高 1080"));
}

struct Case {
    const char* name;
    double dpr;
    int bandBytes;
    QRegion region;
};

class BandPainterTest : public ::testing::TestWithParam<Case> {};

TEST_P(BandPainterTest, BandsAreTheWholePaintsPixels)
{
    const Case& c = GetParam();
    const QSize logical(200, 150);
    const QSize device(qRound(logical.width() * c.dpr), qRound(logical.height() * c.dpr));

    QImage whole(device, QImage::Format_RGB32);
    whole.setDevicePixelRatio(c.dpr);
    {
        QPainter painter(&whole);
        paintScene(painter, QRegion(QRect(QPoint(0, 0), logical)), logical);
    }

    QImage shown(device, QImage::Format_RGB32);
    shown.fill(Qt::magenta);
    QRegion delivered;
    BandPainter painter(c.bandBytes);
    painter.paint(
        c.region, c.dpr, device, [&](QPainter& p, const QRegion& clip) { paintScene(p, clip, logical); },
        [&](const QRect& area, const std::uint32_t* pixels, int stride) {
            EXPECT_TRUE(delivered.intersected(area).isEmpty()) << "band at " << area.x() << "," << area.y();
            delivered += area;
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width(); ++x)
                    shown.setPixel(area.x() + x, area.y() + y, pixels[y * stride + x]);
        });

    const QRegion expected = BandPainter::deviceRegion(c.region, c.dpr, device);
    EXPECT_TRUE((delivered ^ expected).isEmpty());
    int wrong = 0;
    for (int y = 0; y < device.height(); ++y)
        for (int x = 0; x < device.width(); ++x) {
            const QRgb want = expected.contains(QPoint(x, y)) ? whole.pixel(x, y) : QColor(Qt::magenta).rgb();
            if (!near(shown.pixel(x, y), want) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.pixel(x, y)
                              << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0);
}

QRegion scattered()
{
    QRegion r(QRect(5, 5, 30, 20));
    r += QRect(100, 60, 80, 70);
    r += QRect(190, 0, 10, 150); // the right edge
    r += QRect(0, 140, 200, 10); // the bottom edge
    return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, BandPainterTest,
                         ::testing::Values(Case{"whole_one_band", 1, 1 << 20, QRegion(0, 0, 200, 150)},
                                           Case{"whole_many_bands", 1, 4096, QRegion(0, 0, 200, 150)},
                                           Case{"rows_wider_than_a_band", 1, 16, QRegion(0, 0, 200, 150)},
                                           Case{"scattered", 1, 2000, scattered()},
                                           Case{"hidpi_whole", 2, 10000, QRegion(0, 0, 200, 150)},
                                           Case{"hidpi_scattered", 2, 3000, scattered()},
                                           Case{"fractional_whole", 1.5, 7000, QRegion(0, 0, 200, 150)},
                                           Case{"fractional_scattered", 1.5, 2500, scattered()},
                                           Case{"beyond_the_surface", 1, 4096, QRegion(150, 100, 400, 400)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
