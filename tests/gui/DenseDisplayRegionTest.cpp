// A region dragged on a dense display (Qt scaling the whole screen by 150 % or 200 %) between two
// device pixels: the frame on screen and the export both start at the pixel pressed, whatever
// fraction of a point that pixel is.
#include "support/CaptureFixture.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

class DenseDisplayRegionTest : public CaptureFixture {};

TEST_F(DenseDisplayRegionTest, ARegionBetweenOddDevicePixelsIsExactToThePixel)
{
    const struct {
        std::string scale, points;
    } cases[] = {{"2", "960,540"}, {"1.5", "1280,720"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("QT_SCALE_FACTOR=" + c.scale);
        auto capture = startScaledCapture(c.scale, c.points, "region");
        // Device pixels (601, 401) to (1201, 801): points (300.5, 200.5) to (600.5, 400.5) at
        // 200 %, thirds of a point at 150 %.
        drag(601, 401, 1201, 801);
        session->xdotool({"mousemove", "300", "1000"}); // the loupe away from the frame

        // On screen: the frozen pixels undimmed from the pixel pressed on, the white frame just
        // outside them.
        ASSERT_TRUE(session->waitForPixel(
            601, 450, [](const QColor& color) { return color == patternAt(601, 450); }, 5000))
            << "the clear area does not start at the pixel pressed";
        const QImage screen = session->screenshot();
        screen.save(QString::fromStdString("/tmp/mirrowen-gui-dense-" + c.scale + ".png"));
        for (const QPoint inside : {QPoint(601, 450), QPoint(1200, 450), QPoint(700, 401), QPoint(700, 800)})
            EXPECT_EQ(screen.pixelColor(inside), patternAt(inside.x(), inside.y()))
                << inside.x() << "," << inside.y();
        // (Antialiased: at 150 % the frame's edges fall between device pixels.)
        for (const QPoint frame : {QPoint(600, 450), QPoint(1201, 450), QPoint(700, 400), QPoint(700, 801)}) {
            const QColor color = screen.pixelColor(frame);
            EXPECT_GE(std::min({color.red(), color.green(), color.blue()}), 230)
                << frame.x() << "," << frame.y() << " is not the white frame";
        }

        session->xdotool({"key", "Return"});
        const ProcessResult r = finish(*capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const QImage out = QImage(QString::fromStdString(outPath())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(out.size(), QSize(600, 400));
        EXPECT_TRUE(out == pattern(1920, 1080).copy(601, 401, 600, 400))
            << "top-left pixel from " << out.pixelColor(0, 0).red() + 256 * (out.pixelColor(0, 0).blue() >> 4)
            << "," << out.pixelColor(0, 0).green() + 256 * (out.pixelColor(0, 0).blue() & 0x0f);
    }
}

} // namespace
