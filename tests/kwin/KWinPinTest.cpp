// Pins on a real headless KWin with two virtual desktops: a pinned picture stays where it was
// asked to be (no client may place its window on Wayland: KWin would put it elsewhere), above a
// window activated after it, and on the other virtual desktop, where that window is not.
#include "support/KWinSession.h"
#include "support/Pixels.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

const QColor pinColour("#d02090");
const QColor laterColour("#20a0a0");

TEST(KWinPinTest, APinStaysAtItsPlaceAboveLaterWindowsOnEveryDesktop)
{
    if (!KWinSession::available())
        GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
    KWinSession::Options options;
    options.desktops = 2;
    // Activated after the pin, over its middle; its own corners and middle lie outside it.
    options.windows = {{"Later", QRect(500, 300, 400, 300)}};
    KWinSession session(options);
    ASSERT_TRUE(session.ok()) << session.failure();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath("pin.png");
    ASSERT_TRUE(Pixels::solid(200, 100, pinColour).save(picture));

    ProcessOptions pinOptions = session.options();
    pinOptions.env.push_back({"HOME", folder.path().toStdString()});
    BackgroundProcess pin(MIRROWEN_SHOT_BIN,
                          {"--pin", picture.toStdString(), "--at", "650,480", "--scale", "1"}, pinOptions);
    // The picture at (650, 480) to (850, 580): its corners and middle show it.
    const auto pinShown = [&] {
        const QImage screen = session.screenshot(KWinSession::outputName(0));
        for (const QPoint p :
             {QPoint(652, 482), QPoint(847, 482), QPoint(652, 577), QPoint(847, 577), QPoint(750, 530)})
            if (!Pixels::close(screen.pixelColor(p), pinColour))
                return false;
        return true;
    };
    const bool placed = KWinSession::waitFor(pinShown, 15000);
    if (!placed)
        session.screenshot(KWinSession::outputName(0)).save("/tmp/mirrowen-kwin-pin.png");
    ASSERT_TRUE(placed) << "the pin never showed at its place: " << pin.wait(0).err;

    auto later = session.showWindow("Later", laterColour);
    ASSERT_TRUE(later) << "the later window never showed";
    EXPECT_TRUE(pinShown()) << "the pin fell behind the window activated after it";
    EXPECT_TRUE(pin.running());

    ASSERT_TRUE(session.showDesktop(2));
    EXPECT_TRUE(KWinSession::waitFor(
        [&] {
            return !Pixels::close(session.screenshot(KWinSession::outputName(0)).pixelColor(520, 320),
                                  laterColour);
        },
        5000))
        << "the later window is still shown on the second desktop";
    EXPECT_TRUE(KWinSession::waitFor(pinShown, 5000)) << "the pin is not on the second desktop";
    EXPECT_FALSE(session.scriptLoaded("mirrowen-pin"));
    if (testing::Test::HasFailure())
        session.screenshot(KWinSession::outputName(0)).save("/tmp/mirrowen-kwin-pin.png");
}

} // namespace
