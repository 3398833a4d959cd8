// A capture's overlay comes onto the screen in one step: a client that keeps reading the screen
// sees either the desktop or every monitor dimmed, never one monitor covered and the other not,
// a band of a monitor painted and the rest not, or anything else in between; and the first frame
// that covers the monitors already holds the hint, the loupe and its readout.
#include "support/XSession.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

constexpr int rootWidth = 3200;
constexpr int rootHeight = 1080;
constexpr std::uint32_t desktopColour = 0xd08040;

/// Points near the corners and the middle of both monitors (1920 × 1080 and 1280 × 1024 beside
/// it), away from the pointer's loupe (near 300, 300) and the hint at the bottom's middle.
const std::vector<std::pair<int, int>> probes = {
    {8, 8},    {1911, 8}, {8, 1071},    {1911, 1071}, {960, 540},  {1500, 200},
    {1928, 8}, {3191, 8}, {1928, 1015}, {3191, 1015}, {2560, 512}, {3000, 900},
};

enum class Seen { desktop, dimmed, other };

/// The overlay darkens the frozen picture by 45 %.
Seen classify(std::uint32_t pixel)
{
    pixel &= 0xffffff;
    if (pixel == desktopColour)
        return Seen::desktop;
    bool dimmed = true;
    for (const int shift : {0, 8, 16}) {
        const double before = (desktopColour >> shift) & 0xff;
        const double now = (pixel >> shift) & 0xff;
        dimmed = dimmed && std::abs(now - before * 0.55) <= 3;
    }
    return dimmed ? Seen::dimmed : Seen::other;
}

class Probe {
public:
    explicit Probe(const std::string& display) : c(xcb_connect(display.c_str(), nullptr))
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~Probe() { xcb_disconnect(c); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool ok() const { return !xcb_connection_has_error(c); }

    void paintDesktop()
    {
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &desktopColour);
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    /// Every point read while the server serves nobody else: one moment of the screen.
    std::vector<Seen> sweep(const std::vector<std::pair<int, int>>& points = probes)
    {
        xcb_grab_server(c);
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const auto& [x, y] : points)
            cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x),
                                            std::int16_t(y), 1, 1, ~0u));
        xcb_ungrab_server(c);
        std::vector<Seen> seen;
        for (const auto cookie : cookies) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
            std::uint32_t pixel = 0;
            if (reply && xcb_get_image_data_length(reply) >= 4)
                std::memcpy(&pixel, xcb_get_image_data(reply), 4);
            std::free(reply);
            seen.push_back(classify(pixel));
        }
        return seen;
    }

private:
    xcb_connection_t* c;
    xcb_window_t root = 0;
};

std::string describe(const std::vector<Seen>& seen)
{
    std::string text;
    for (std::size_t i = 0; i < seen.size(); ++i)
        text += "(" + std::to_string(probes[i].first) + "," + std::to_string(probes[i].second) + ")=" +
                (seen[i] == Seen::desktop  ? "desktop "
                 : seen[i] == Seen::dimmed ? "dimmed "
                                           : "other ");
    return text;
}

/// Two monitors side by side, of different sizes, and no window manager: nothing but the overlay
/// draws.
XSession::Options twoMonitors()
{
    XSession::Options options;
    options.width = rootWidth;
    options.height = rootHeight;
    options.windowManager = false;
    options.monitors = {"LEFT 1920/508x1080/286+0+0 screen", "RIGHT 1280/338x1024/270+1920+0 none"};
    return options;
}

TEST(FirstFrameTest, EveryMonitorAppearsDimmedInOneStep)
{
    XSession session(twoMonitors());
    ASSERT_TRUE(session.ok());
    Probe probe(session.display());
    ASSERT_TRUE(probe.ok());
    probe.paintDesktop();
    session.xdotool({"mousemove", "300", "300"});

    QTemporaryDir runtime, home;
    ProcessOptions run = session.options();
    run.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
    run.env.push_back({"HOME", home.path().toStdString()});
    run.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", home.filePath("out.png").toStdString()}, run);

    int sweeps = 0;
    bool covered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!covered && std::chrono::steady_clock::now() < deadline) {
        const std::vector<Seen> seen = probe.sweep();
        ++sweeps;
        const bool allDesktop =
            std::all_of(seen.begin(), seen.end(), [](Seen s) { return s == Seen::desktop; });
        covered = std::all_of(seen.begin(), seen.end(), [](Seen s) { return s == Seen::dimmed; });
        ASSERT_TRUE(allDesktop || covered) << "sweep " << sweeps << " saw " << describe(seen);
    }
    ASSERT_TRUE(covered) << "the overlay never covered both monitors";
    // The picture stays while the text and controls come.
    for (int i = 0; i < 50; ++i) {
        const std::vector<Seen> seen = probe.sweep();
        ASSERT_TRUE(std::all_of(seen.begin(), seen.end(), [](Seen s) { return s == Seen::dimmed; }))
            << describe(seen);
    }

    session.xdotool({"key", "Escape"});
    ProcessResult ended = capture.wait(10000);
    for (int attempt = 0; ended.timedOut && attempt < 20; ++attempt) {
        session.xdotool({"key", "Escape"});
        ended = capture.wait(500);
    }
    EXPECT_EQ(ended.exitCode, 10) << ended.err;
}

/// A monitor of the session, in root pixels (96 dots per inch: one pixel a point).
struct Monitor {
    int x, y, width, height;
};

/// Where the pointer rests when the capture starts, and the monitor it is on.
struct PointerCase {
    const char* name;
    int x, y;
    Monitor monitor;
};

/// The loupe starts 24 points below and right of the pointer and is 118 points square; its
/// readout sits 4 points below it; the hint's banner, 30 points high, ends 32 points above the
/// bottom of the monitor under the pointer, around the monitor's middle.
struct Chrome {
    std::pair<int, int> loupe, readout, hint;
};

Chrome chromeOf(const PointerCase& at)
{
    const int loupeLeft = at.x + 24, loupeTop = at.y + 24;
    return {{loupeLeft + 20, loupeTop + 20},
            {loupeLeft + 3, loupeTop + 118 + 4 + 11},
            {at.monitor.x + at.monitor.width / 2, at.monitor.y + at.monitor.height - 62 + 3}};
}

TEST(FirstFrameTest, TheFirstCoveringFrameHoldsTheHintAndLoupeOnTheMonitorUnderThePointer)
{
    XSession session(twoMonitors());
    ASSERT_TRUE(session.ok());
    Probe probe(session.display());
    ASSERT_TRUE(probe.ok());
    probe.paintDesktop();

    const PointerCase cases[] = {
        {"pointer on the left monitor", 300, 300, {0, 0, 1920, 1080}},
        {"pointer on the right monitor", 2300, 300, {1920, 0, 1280, 1024}},
    };
    for (const PointerCase& at : cases) {
        SCOPED_TRACE(at.name);
        session.xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
        const Chrome chrome = chromeOf(at);
        std::vector<std::pair<int, int>> points = probes;
        points.insert(points.end(), {chrome.loupe, chrome.readout, chrome.hint});

        QTemporaryDir runtime, home;
        ProcessOptions run = session.options();
        run.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        run.env.push_back({"HOME", home.path().toStdString()});
        run.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", home.filePath("out.png").toStdString()},
                                  run);

        std::vector<Seen> first;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (first.empty() && std::chrono::steady_clock::now() < deadline) {
            const std::vector<Seen> seen = probe.sweep(points);
            if (std::all_of(seen.begin(), seen.begin() + std::ptrdiff_t(probes.size()),
                            [](Seen s) { return s == Seen::dimmed; }))
                first = seen;
        }
        ASSERT_FALSE(first.empty()) << "the overlay never covered both monitors";
        const std::size_t loupe = probes.size(), readout = loupe + 1, hint = loupe + 2;
        // The loupe shows the frozen picture magnified, not dimmed; the readout's and the hint's
        // backings are dark.
        EXPECT_NE(first[loupe], Seen::dimmed)
            << "no loupe at " << chrome.loupe.first << "," << chrome.loupe.second << " in the first frame";
        EXPECT_EQ(first[readout], Seen::other) << "no readout at " << chrome.readout.first << ","
                                               << chrome.readout.second << " in the first frame";
        EXPECT_EQ(first[hint], Seen::other)
            << "no hint at " << chrome.hint.first << "," << chrome.hint.second << " in the first frame";

        session.xdotool({"key", "Escape"});
        ProcessResult ended = capture.wait(10000);
        for (int attempt = 0; ended.timedOut && attempt < 20; ++attempt) {
            session.xdotool({"key", "Escape"});
            ended = capture.wait(500);
        }
        EXPECT_EQ(ended.exitCode, 10) << ended.err;
    }
}

} // namespace
