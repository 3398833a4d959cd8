// DesktopOverlayTest: the overlay's windows over whatever the desktop offers: views of their own
// displays, Qt's painting where the desktop shows no pixels itself, and copies that go to the
// desktop's clipboard or say why they did not.
#include "overlay/DesktopOverlay.h"

#include "desktop/ScriptedDesktop.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "overlay/OverlayWindow.h"

#include <QImage>

#include <gtest/gtest.h>
#include <memory>

namespace {

std::shared_ptr<CanvasModel> sideBySide()
{
    std::vector<Shot> shots{{{0, 0, 300, 200}, QImage(300, 200, QImage::Format_RGB32), 1},
                            {{300, -50, 200, 100}, QImage(400, 200, QImage::Format_RGB32), 2}};
    return std::make_shared<CanvasModel>(Rect{0, -50, 500, 250}, std::move(shots));
}

TEST(DesktopOverlayTest, EveryDisplayGetsAViewAtItsOriginPaintedByQtWhenTheDesktopShowsNothing)
{
    OverlayController controller({}, sideBySide());
    ScriptedDesktop desktop;
    controller.desktop = &desktop;
    {
        DesktopOverlay overlay(controller);
        ASSERT_EQ(controller.views.size(), 2u);
        EXPECT_EQ(controller.views[1]->canvasOrigin, (Point{300, -50}));
        for (CanvasView* view : controller.views)
            EXPECT_EQ(view->surface, nullptr);
        ASSERT_EQ(overlay.windows().size(), 2u);
        EXPECT_EQ(overlay.windows()[1]->geometry(), QRect(300, -50, 200, 100));
    }
    EXPECT_TRUE(controller.views.empty()) << "views outlived their windows";
}

TEST(DesktopOverlayTest, CopiesGoToTheDesktopsClipboardAndARefusalIsReported)
{
    OverlayController controller({}, sideBySide());
    ScriptedDesktop desktop;
    controller.desktop = &desktop;
    DesktopOverlay overlay(controller);
    const QByteArray png("PNGDATA");

    EXPECT_TRUE(overlay.copyPNG(png));
    ASSERT_EQ(desktop.copies.size(), 1u);
    EXPECT_EQ(desktop.copies.front(), png);

    desktop.copyFailure = "no clipboard owner";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(overlay.copyPNG(png));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MirrowenShot: 复制到剪贴板失败：no clipboard owner\n");

    // Without a desktop there is no clipboard: the copy fails, it never claims success.
    controller.desktop = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(overlay.copyPNG(png));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(desktop.copies.size(), 2u);
}

} // namespace
