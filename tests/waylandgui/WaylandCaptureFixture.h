// WaylandCaptureFixture: a headless sway with a 1× and a 2× output side by side, each showing a
// picture of the suite's choosing as its background, and the hands that start mirrowen-capture on
// it, wait until its overlay covers both outputs and collect its end.
#pragma once

#include "support/Pixels.h"
#include "support/WaylandSession.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

class WaylandCaptureFixture : public testing::Test {
protected:
    /// The outputs in the layout's logical pixels: 1280 × 800 at scale 1, and 800 × 500 at scale
    /// 2 (1600 × 1000 device pixels) to its right.
    static constexpr QRect firstOutput{0, 0, 1280, 800};
    static constexpr QRect secondOutput{1280, 0, 800, 500};

    /// The picture each output shows behind every window, in its device pixels (1280 × 800 and
    /// 1600 × 1000): what the capture freezes. Unless a suite chooses otherwise, each pixel's
    /// colour names its device position on its output (Pixels::positionColor), so that a probe
    /// tells which frozen pixel it shows.
    virtual QImage background(size_t output) const
    {
        return output == 0 ? Pixels::positionImage(firstOutput.width(), firstOutput.height())
                           : Pixels::positionImage(secondOutput.width() * 2, secondOutput.height() * 2);
    }

    void SetUp() override
    {
        if (!WaylandSession::available())
            GTEST_SKIP() << "sway is not installed";
        ASSERT_TRUE(runtime.isValid() && home.isValid() && pictures.isValid());
        WaylandSession::Options options;
        options.outputs = {
            {firstOutput.width(), firstOutput.height(), firstOutput.x(), firstOutput.y(), 1},
            {secondOutput.width() * 2, secondOutput.height() * 2, secondOutput.x(), secondOutput.y(), 2}};
        session = std::make_unique<WaylandSession>(options);
        ASSERT_TRUE(session->ok()) << session->failure();
        // The pointer stays where the test puts it when the focus moves.
        session->swaymsg({"mouse_warping", "none"});
        // sway runs as another user when the test is root: its background program must read the
        // pictures.
        ::chmod(pictures.path().toLocal8Bit().constData(), 0755);
        for (size_t i = 0; i < 2; ++i) {
            shown[i] = background(i).convertToFormat(QImage::Format_RGB32);
            const QString file = pictures.filePath(QStringLiteral("output-%1.png").arg(i + 1));
            ASSERT_TRUE(shown[i].save(file));
            ::chmod(file.toLocal8Bit().constData(), 0644);
            // Stretched from a picture of the output's own pixel size: each pixel as it is.
            session->swaymsg({"output", WaylandSession::outputName(i), "bg", file.toStdString(), "stretch"});
        }
        ASSERT_TRUE(WaylandSession::waitFor(
            [&] {
                return session->screenshot(WaylandSession::outputName(0)).pixelColor(20, 20) ==
                           shown[0].pixelColor(20, 20) &&
                       session->screenshot(WaylandSession::outputName(1)).pixelColor(20, 20) ==
                           shown[1].pixelColor(20, 20);
            },
            10000))
            << "the outputs never showed their backgrounds";
    }

    /// The frozen colour under a layout point (logical pixels): the device pixel of its output
    /// that holds it.
    QColor frozenAt(QPointF point) const
    {
        const bool dense = QRectF(secondOutput).contains(point);
        const QPointF local =
            (point - QRectF(dense ? secondOutput : firstOutput).topLeft()) * (dense ? 2 : 1);
        return shown[dense ? 1 : 0].pixelColor(int(std::floor(local.x())), int(std::floor(local.y())));
    }

    /// The frozen colour of a device pixel of an output.
    QColor frozenPixel(size_t output, QPoint device) const { return shown[output].pixelColor(device); }

    /// The capture's environment: a runtime folder, home and settings of this case's own.
    ProcessOptions captureOptions() const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        return options;
    }

    std::string outPath() const { return home.filePath("out.png").toStdString(); }

    /// Draws both outputs anew: a headless sway redraws an output that does not hold the focus
    /// only when the focus comes to it.
    void redrawOutputs() const
    {
        session->swaymsg({"focus", "output", WaylandSession::outputName(1)});
        session->swaymsg({"focus", "output", WaylandSession::outputName(0)});
    }

    /// An output's pixels as the user sees them now (both outputs drawn anew first).
    QImage screen(size_t output) const
    {
        redrawOutputs();
        return session->screenshot(WaylandSession::outputName(output));
    }

    /// Starts the capture and waits until both outputs show the overlay.
    std::unique_ptr<BackgroundProcess> startCapture() { return startCapture(captureOptions()); }

    /// The same in an environment of the case's choosing.
    std::unique_ptr<BackgroundProcess> startCapture(const ProcessOptions& options)
    {
        // The headless compositor draws its pointer into the outputs' pixels (it has no cursor
        // plane), so it would be photographed: it waits in a corner no case looks at, and both
        // outputs are drawn anew.
        session->pointerMove(parking.x(), parking.y());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        redrawOutputs();
        std::vector<std::string> arguments{"--out", outPath()};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        auto capture = std::make_unique<BackgroundProcess>(MIRROWEN_CAPTURE_BIN, arguments, options);
        // The overlay dims each output's frozen picture by 45 %; probes away from the pointer.
        const QPoint probes[2] = {{1200, 40}, {1500, 60}};
        const bool covered = WaylandSession::waitFor(
            [&] {
                redrawOutputs();
                for (size_t i = 0; i < 2; ++i)
                    if (!Pixels::close(
                            session->screenshot(WaylandSession::outputName(i)).pixelColor(probes[i]),
                            Pixels::dimmed(shown[i].pixelColor(probes[i]))))
                        return false;
                return true;
            },
            15000);
        EXPECT_TRUE(covered) << "the overlay never covered both outputs";
        if (!covered) {
            session->screenshot(WaylandSession::outputName(0)).save("/tmp/mirrowen-wayland-1.png");
            session->screenshot(WaylandSession::outputName(1)).save("/tmp/mirrowen-wayland-2.png");
            ADD_FAILURE() << session->swaymsg({"-t", "get_tree"}).out;
        }
        return capture;
    }

    /// Nothing is left in the capture's runtime folder (its frozen pictures).
    bool runtimeEmpty() const
    {
        return QDir(runtime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    }

    /// Where the pointer waits while the outputs are photographed: the 2× output's bottom-left
    /// corner.
    static constexpr QPoint parking{1290, 490};

    /// Given to mirrowen-capture after --out by startCapture.
    std::vector<std::string> extraArguments;
    std::unique_ptr<WaylandSession> session;
    QTemporaryDir runtime;
    QTemporaryDir home;
    QTemporaryDir pictures;
    QImage shown[2];
};
