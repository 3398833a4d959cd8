// The loupe on a real Wayland session (headless sway, a 1× and a 2× output), photographed with
// grim while a selection is dragged: beside the pointer it shows the frozen pixels around it
// eight times enlarged, each frozen device pixel a hard-edged square of 8 × 8 device pixels, on
// the 2× output too (its own device pixels, not a 1× copy enlarged).
#include "WaylandCaptureFixture.h"
#include "support/Pixels.h"

#include <QColor>
#include <QImage>
#include <QPoint>

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct LoupeCase {
    const char* name;
    size_t output;
    /// The drag, in layout points; the pointer rests at its end.
    QPoint from;
    QPoint to;
    /// The loupe's top-left corner on the output, in its logical pixels: 24 points right of and
    /// below the pointer, or left of and above it where the output ends.
    QPoint loupe;
};

void PrintTo(const LoupeCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<LoupeCase> loupeCases = {
    {"OnTheDenseOutput", 1, {1400, 100}, {1500, 200}, {220 + 24, 200 + 24}},
    {"OnThePlainOutput", 0, {300, 200}, {400, 300}, {400 + 24, 300 + 24}},
    // 40 points from the right edge and 30 from the bottom: the loupe 142 points left of the
    // pointer and its top 148 points above it.
    {"InTheDenseOutputsCorner", 1, {1900, 300}, {2040, 470}, {760 - 142, 470 - 148}},
};

class WaylandLoupeTest : public WaylandCaptureFixture, public testing::WithParamInterface<LoupeCase> {};

constexpr int loupeSide = 118;
constexpr int magnification = 8;

TEST_P(WaylandLoupeTest, ShowsTheFrozenDevicePixelsAroundThePointerEnlargedAndSharp)
{
    const LoupeCase& c = GetParam();
    const QRect output = c.output == 0 ? firstOutput : secondOutput;
    const int scale = c.output == 0 ? 1 : 2;
    auto capture = startCapture();

    ASSERT_TRUE(session->pointerMove(c.from.x(), c.from.y()));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
    for (int i = 1; i <= 8; ++i) {
        const QPoint at = c.from + (c.to - c.from) * i / 8;
        ASSERT_TRUE(session->pointerMove(at.x(), at.y()));
    }

    // The loupe's middle, in device pixels of the output: there the frozen pixel under the pointer
    // starts. Frozen pixel (pointer + (k, j)) covers the 8 × 8 device pixels from middle + 8 (k, j).
    const QPoint middle = (c.loupe + QPoint(loupeSide / 2, loupeSide / 2)) * scale;
    const QPoint pointer = (c.to - output.topLeft()) * scale;
    // The crosshair: one point wide, centred on the middle's lines.
    const auto onCrosshair = [&](int v, int centre) { return v >= centre - scale && v < centre + scale; };
    QImage shown;
    const auto loupeShows = [&] {
        // The output under the pointer holds the keyboard and redraws itself.
        shown = session->screenshot(WaylandSession::outputName(c.output));
        return shown.pixelColor(middle + QPoint(3, 3)) == frozenPixel(c.output, pointer);
    };
    const bool appeared = WaylandSession::waitFor(loupeShows, 5000);
    if (!appeared)
        shown.save(QStringLiteral("/tmp/mirrowen-wayland-loupe-%1.png").arg(QLatin1String(c.name)));
    ASSERT_TRUE(appeared) << "no loupe with the pointer's frozen pixel at its middle";

    int wrong = 0;
    std::string firstWrong;
    for (int j = -5; j < 5; ++j)
        for (int k = -5; k < 5; ++k) {
            const QColor frozen = frozenPixel(c.output, pointer + QPoint(k, j));
            for (int dy = 0; dy < magnification; ++dy)
                for (int dx = 0; dx < magnification; ++dx) {
                    const QPoint at = middle + QPoint(k, j) * magnification + QPoint(dx, dy);
                    if (onCrosshair(at.x(), middle.x()) || onCrosshair(at.y(), middle.y()))
                        continue;
                    if (shown.pixelColor(at) != frozen && wrong++ == 0)
                        firstWrong = "device pixel " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                                     " shows " + Pixels::describe(shown.pixelColor(at)) + ", frozen pixel " +
                                     std::to_string(k) + "," + std::to_string(j) + " from the pointer's is " +
                                     Pixels::describe(frozen);
                }
        }
    EXPECT_EQ(wrong, 0) << firstWrong;
    // The white border just outside the loupe, on its left and top edges.
    const QPoint corner = c.loupe * scale;
    EXPECT_TRUE(Pixels::near(shown.pixelColor(corner + QPoint(-1, 20 * scale)), Qt::white, 8));
    EXPECT_TRUE(Pixels::near(shown.pixelColor(corner + QPoint(20 * scale, -1)), Qt::white, 8));
    if (HasFailure())
        shown.save(QStringLiteral("/tmp/mirrowen-wayland-loupe-%1.png").arg(QLatin1String(c.name)));

    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
    ASSERT_TRUE(session->key("Escape")); // the selection goes
    ASSERT_TRUE(session->key("Escape")); // the capture ends
    EXPECT_EQ(waitOrStop(*capture).exitCode, 10);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WaylandLoupeTest, testing::ValuesIn(loupeCases),
                         [](const testing::TestParamInfo<LoupeCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
