// The headless Wayland session that the Wayland tests run on: its outputs as asked, seen alike by
// sway, grim and a Qt client; pointer and keys reaching a client window exactly.
#include "support/WaylandSession.h"

#include "support/LineProcess.h"

#include <QColor>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

/// Side by side: a 1280 x 800 output at scale 1 and, to its right, a 3200 x 2000 one at scale 2
/// (1600 x 1000 logical pixels).
const std::vector<WaylandSession::Output> sideBySideOutputs = {{1280, 800, 0, 0, 1},
                                                               {3200, 2000, 1280, 0, 2}};

const QColor inputProbeColor(0x40, 0x80, 0xc0);

class WaylandSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!WaylandSession::available())
            GTEST_SKIP() << "sway, grim or wtype is not installed (scripts/install-deps installs them)";
        session = std::make_unique<WaylandSession>(WaylandSession::Options{sideBySideOutputs});
        ASSERT_TRUE(session->ok()) << session->failure();
    }

    std::unique_ptr<WaylandSession> session;
};

std::string probeLine(const char* event, QPoint p)
{
    return std::string(event) + " " + std::to_string(p.x()) + " " + std::to_string(p.y());
}

/// mirrowen_inputprobe on one output, which sway gives it whole; its report read line by line.
class InputProbe {
public:
    InputProbe(WaylandSession& session, const std::string& output, const std::string& title)
    {
        if (session.swaymsg({"focus", "output", output}).exitCode != 0)
            return;
        process = std::make_unique<LineProcess>(
            MIRROWEN_INPUTPROBE_BIN,
            std::vector<std::string>{"--title", title, "--color", inputProbeColor.name().toStdString()},
            session.options(), "/dev/null");
        // Ready once it has painted at the size of its place in sway's tree, has the keyboard and
        // has had the pointer come over it: sway finds the window under the pointer only once that
        // frame has been committed, and a click before would find none.
        WaylandSession::waitFor([&] { return (place = session.windowRect(title)).has_value(); }, 15000);
        if (!place)
            return;
        const std::string size = probeLine("size", QPoint(place->width(), place->height()));
        bool painted = false, focused = false, entered = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (int wiggle = 0;
             !(painted && focused && entered) && std::chrono::steady_clock::now() < deadline;) {
            const auto line = process->readLine(200);
            if (!line) {
                // Moved again until the window sees it come.
                if (!entered && !session.pointerMove(place->center().x() + wiggle++ % 2, place->center().y()))
                    return;
                continue;
            }
            seen.push_back(*line);
            painted = painted || *line == size;
            focused = focused || *line == "focus";
            entered = entered || line->rfind("enter ", 0) == 0;
        }
        ready = painted && focused && entered;
    }

    /// Reads lines until one equals wanted; every line read is kept in seen.
    bool next(const std::string& wanted)
    {
        while (const auto line = process->readLine(10000)) {
            seen.push_back(*line);
            if (*line == wanted)
                return true;
        }
        return false;
    }

    /// Reads lines until one starts with prefix and returns it (or "" after ten silent seconds).
    std::string nextStarting(const std::string& prefix)
    {
        while (const auto line = process->readLine(10000)) {
            seen.push_back(*line);
            if (line->rfind(prefix, 0) == 0)
                return *line;
        }
        return "";
    }

    std::string seenText() const
    {
        std::string all;
        for (const std::string& line : seen)
            all += line + "\n";
        return all;
    }

    bool ready = false;
    std::optional<QRect> place;
    std::vector<std::string> seen;

private:
    std::unique_ptr<LineProcess> process;
};

} // namespace

TEST_F(WaylandSessionTest, OutputsHaveTheAskedGeometryForSwayGrimAndQt)
{
    const std::vector<WaylandSession::OutputState> outputs = session->outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].name, "HEADLESS-1");
    EXPECT_EQ(outputs[0].rect, QRect(0, 0, 1280, 800));
    EXPECT_EQ(outputs[0].scale, 1.0);
    EXPECT_EQ(outputs[1].name, "HEADLESS-2");
    EXPECT_EQ(outputs[1].rect, QRect(1280, 0, 1600, 1000));
    EXPECT_EQ(outputs[1].scale, 2.0);

    // grim reads each output in its device pixels.
    EXPECT_EQ(session->screenshot("HEADLESS-1").size(), QSize(1280, 800));
    EXPECT_EQ(session->screenshot("HEADLESS-2").size(), QSize(3200, 2000));

    // A Qt client on the session: the same screens, logical geometry and device pixel ratios.
    const ProcessResult screens = runProcess(MIRROWEN_TESTAPP_BIN, {"--screens"}, session->options());
    ASSERT_EQ(screens.exitCode, 0) << screens.err;
    EXPECT_EQ(screens.out, "HEADLESS-1 0 0 1280 800 1 1\nHEADLESS-2 1280 0 1600 1000 2 0\n");
}

struct ClickCase {
    std::string output;
    QPoint point; // layout coordinates
    QPoint outputOrigin;
    double scale;
};

class WaylandClickTest : public WaylandSessionTest, public testing::WithParamInterface<ClickCase> {};

// A move then a click lands where asked on either output: the window receives it at the point's
// place within the window, and the output shows the window there.
TEST_P(WaylandClickTest, MoveAndClickReachTheWindowAtThePoint)
{
    const ClickCase c = GetParam();
    InputProbe probe(*session, c.output, "click");
    ASSERT_TRUE(probe.ready) << probe.seenText();
    ASSERT_TRUE(probe.place->contains(c.point)) << c.output;

    ASSERT_TRUE(session->pointerMove(c.point.x(), c.point.y()));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
    const QPoint local = c.point - probe.place->topLeft();
    EXPECT_EQ(probe.nextStarting("press"), probeLine("press", local)) << probe.seenText();
    EXPECT_EQ(probe.nextStarting("release"), probeLine("release", local)) << probe.seenText();

    // Beside the point: a pointer's image, where one is drawn, starts there and goes right and down.
    const QPoint device = (c.point - QPoint(40, 40) - c.outputOrigin) * c.scale;
    const QImage shot = session->screenshot(c.output);
    ASSERT_TRUE(shot.valid(device)) << device.x() << "," << device.y();
    EXPECT_EQ(shot.pixelColor(device), inputProbeColor) << shot.pixelColor(device).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Outputs, WaylandClickTest,
                         testing::Values(ClickCase{"HEADLESS-1", {300, 200}, {0, 0}, 1},
                                         ClickCase{"HEADLESS-2", {2280, 750}, {1280, 0}, 2}),
                         [](const testing::TestParamInfo<ClickCase>& info) {
                             std::string name = info.param.output;
                             name.erase(name.find('-'), 1);
                             return name;
                         });

// A drag with the button held reaches the window where it was pressed with every step, even once
// it has left the window for the other output.
TEST_F(WaylandSessionTest, DragReportsTheMotionWhileTheButtonIsHeld)
{
    InputProbe probe(*session, "HEADLESS-1", "drag");
    ASSERT_TRUE(probe.ready) << probe.seenText();
    ASSERT_EQ(probe.place->topLeft(), QPoint(0, 0));

    const QPoint from(200, 300), to(1500, 450);
    constexpr int steps = 13;
    ASSERT_TRUE(session->pointerDrag(from, to, steps));

    EXPECT_EQ(probe.nextStarting("press"), probeLine("press", from)) << probe.seenText();
    for (int i = 1; i <= steps; ++i) {
        const QPoint step = from + (to - from) * i / steps;
        EXPECT_EQ(probe.nextStarting("move"), probeLine("move", step)) << probe.seenText();
    }
    EXPECT_EQ(probe.nextStarting("release"), probeLine("release", to)) << probe.seenText();
}

// Typed text arrives whole, also the first key of each call, in any script; named keys too.
TEST_F(WaylandSessionTest, TypedTextAndKeysArriveInOrder)
{
    InputProbe probe(*session, "HEADLESS-2", "keys");
    ASSERT_TRUE(probe.ready) << probe.seenText();

    ASSERT_TRUE(session->type("Hello, 世界 42"));
    ASSERT_TRUE(session->key("Return"));
    ASSERT_TRUE(session->type("-abc"));
    ASSERT_TRUE(probe.next("text c")) << probe.seenText();

    std::vector<std::string> keys;
    for (const std::string& line : probe.seen)
        if (line.rfind("text ", 0) == 0 || line.rfind("key ", 0) == 0)
            keys.push_back(line);
    const std::vector<std::string> expected{"text H",     "text e",  "text l",  "text l", "text o", "text ,",
                                            "text  ",     "text 世", "text 界", "text  ", "text 4", "text 2",
                                            "key Return", "text -",  "text a",  "text b", "text c"};
    EXPECT_EQ(keys, expected);
}
