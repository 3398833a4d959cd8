// The whole capture through the desktop portal (MIRROWEN_WAYLAND_PIXELS=portal), GNOME's only way,
// here with the real portal on a headless sway with a 1× and a 2× output: a drag across both
// outputs and Return export exactly the pixels the outputs showed, and the portal's file is gone;
// without a portal on the bus the capture says so.
#include "WaylandCaptureFixture.h"
#include "support/PortalSession.h"

#include <QImage>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

const QColor portalPlain("#c04020");

class WaylandPortalTest : public WaylandCaptureFixture {
protected:
    /// The 1× output in one colour: the portal's picture has it enlarged smoothly to the 2×
    /// density, which blends the pixels along any edge. The 2× output keeps its position-coded
    /// pixels, which the portal passes on as they are.
    QImage background(size_t output) const override
    {
        if (output == 1)
            return WaylandCaptureFixture::background(output);
        QImage picture(firstOutput.size(), QImage::Format_RGB32);
        picture.fill(portalPlain);
        return picture;
    }

    /// A bus for the capture, with the real portal on it or none.
    void startBus(bool withPortal)
    {
        if (withPortal && !PortalSession::available())
            GTEST_SKIP() << "the desktop portal is not installed";
        portal = withPortal ? std::make_unique<PortalSession>(*session) : std::make_unique<PortalSession>();
        ASSERT_TRUE(portal->ok()) << portal->failure();
        if (withPortal) {
            ASSERT_TRUE(portal->portalAnswers(15000)) << portal->failure();
        }
    }

    /// The capture on that bus, made to take its pictures from the portal.
    ProcessOptions portalOptions() const
    {
        ProcessOptions options = captureOptions();
        options.env.push_back({"DBUS_SESSION_BUS_ADDRESS", portal->address()});
        options.env.push_back({"MIRROWEN_WAYLAND_PIXELS", "portal"});
        return options;
    }

    std::unique_ptr<PortalSession> portal;
};

TEST_F(WaylandPortalTest, ADragAcrossTheOutputsExportsWhatTheyShowed)
{
    startBus(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto capture = startCapture(portalOptions());
    // 200 × 100 points from (1200, 300): 80 on the 1× output, 120 on the 2× one, whose density
    // the export takes.
    ASSERT_TRUE(session->pointerDrag(QPoint(1200, 300), QPoint(1400, 400), 16));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(outPath()));
    ASSERT_EQ(exported.size(), QSize(400, 200));
    for (const QPoint p : {QPoint(0, 0), QPoint(80, 100), QPoint(0, 199), QPoint(150, 199)})
        EXPECT_EQ(exported.pixelColor(p), portalPlain) << p.x() << "," << p.y();
    // From x = 160 on, the 2× output's device pixels from (0, 600), every one as it was shown.
    int wrong = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < exported.height(); ++y)
        for (int x = 160; x < exported.width(); ++x)
            if (exported.pixelColor(x, y) != frozenPixel(1, QPoint(x - 160, 600 + y)) && wrong++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(wrong, 0) << "the first at " << first.x() << "," << first.y();
    EXPECT_TRUE(runtimeEmpty());
    EXPECT_FALSE(std::filesystem::exists(PortalSession::sharedShotPath));
}

TEST_F(WaylandPortalTest, WithoutAPortalOnTheBusTheCaptureSaysSo)
{
    startBus(false);
    if (HasFatalFailure())
        return;
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", outPath()}, portalOptions());
    const ProcessResult r = waitOrStop(capture);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("会话总线上没有提供截图的桌面门户"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(outPath()));
    EXPECT_TRUE(runtimeEmpty());
}

} // namespace
