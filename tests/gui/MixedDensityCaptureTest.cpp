// A dense monitor beside an ordinary one, in each way desktops set the density: the canvas joins
// the monitors where their pixels meet, so a region dragged across the edge exports the second
// monitor's pixels (not the black of a gap between them), a window on the second monitor is
// found at its canvas rectangle, and a pin at a canvas point there lands on its pixels.
#include "support/CaptureFixture.h"
#include "support/WindowGeometry.h"
#include "support/XSession.h"
#include "x11/X11WindowServer.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

// A 1920 × 1080 monitor and a 960 × 540 one on its right, both at the top.
constexpr int rootWidth = 2880;
constexpr int rootHeight = 1080;
constexpr int monitorEdge = 1920;

/// The root window's background set to pattern(): every device pixel names its own position.
/// The connection is kept while the session lives, and with it the pixmap.
class PositionBackground {
public:
    explicit PositionBackground(const std::string& display)
        : connection(xcb_connect(display.c_str(), nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, rootWidth, rootHeight);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        const QImage image = pattern(rootWidth, rootHeight); // B, G, R, unused: the server's layout
        for (int top = 0; top < rootHeight; top += 16) {
            const int rows = std::min(16, rootHeight - top);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, rootWidth, rows, 0, top, 0,
                          screen->root_depth, std::uint32_t(rows * image.bytesPerLine()),
                          image.constScanLine(top));
        }
        const std::uint32_t values[] = {pixmap};
        xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, values);
        xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    ~PositionBackground() { xcb_disconnect(connection); }
    PositionBackground(const PositionBackground&) = delete;
    PositionBackground& operator=(const PositionBackground&) = delete;

private:
    xcb_connection_t* connection;
};

/// One way of setting the density, and what the drag from device pixel (1200, 300) on the left
/// monitor to (2700, 480) on the right one exports under it.
struct DensitySetup {
    const char* name;
    /// X resources merged before the capture starts (empty: none).
    std::string resources;
    std::vector<std::pair<std::string, std::string>> environment;
    /// The export's size in pixels; the selection's centre lies on the right monitor, whose
    /// density the export takes.
    int width, height;
    /// The export's column at the monitors' edge, and the right monitor's device row of its
    /// first row.
    int edgeColumn, rightTop;
    /// The left monitor is at the export's density too: the whole export is the screen's
    /// pixels from (1200, 300).
    bool leftAtExportDensity;
    /// Where a 120 x 80 picture pinned at canvas point (1300, 50) at scale 1 lies in device
    /// pixels: on the right monitor, at its density.
    WindowGeometry pinned;
    /// The right monitor's left edge on the canvas, and its density.
    double rightX, rightScale;
};

void PrintTo(const DensitySetup& setup, std::ostream* os)
{
    *os << setup.name;
}

// clang-format off
const DensitySetup densitySetups[] = {
    // Both monitors at 2: canvas (0, 0, 960, 540) and (960, 0, 480, 270); the drag is (600, 150)
    // to (1350, 240) in points.
    {"XftDpi192", "Xft.dpi: 192\n", {}, 1500, 180, 720, 300, true, {2600, 100, 240, 160}, 960, 2},
    // 2 and 1: canvas (0, 0, 960, 540) and (960, 0, 960, 540); (600, 150) to (1740, 480).
    {"ScreenScaleFactorsByName", "", {{"QT_SCREEN_SCALE_FACTORS", "LEFT=2;RIGHT=1"}},
     1140, 330, 360, 150, false, {2260, 50, 120, 80}, 960, 1},
    {"ScreenScaleFactorsInOrder", "", {{"QT_SCREEN_SCALE_FACTORS", "2;1"}},
     1140, 330, 360, 150, false, {2260, 50, 120, 80}, 960, 1},
    // Both at 1.5: canvas (0, 0, 1280, 720) and (1280, 0, 640, 360); (800, 200) to (1800, 320).
    {"ScaleFactor1_5", "", {{"QT_SCALE_FACTOR", "1.5"}}, 1500, 180, 720, 300, true, {1950, 75, 180, 120}, 1280, 1.5},
};
// clang-format on

class MixedDensityCaptureTest : public testing::TestWithParam<DensitySetup> {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options options;
        options.width = rootWidth;
        options.height = rootHeight;
        options.monitors = {"LEFT 1920/508x1080/286+0+0 screen", "RIGHT 960/254x540/143+1920+0 none"};
        session = new XSession(options);
        if (session->ok())
            background = new PositionBackground(session->display());
    }
    static void TearDownTestSuite()
    {
        delete background;
        delete session;
        background = nullptr;
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(session && session->ok()) << "no X session";
        ASSERT_TRUE(runtime.isValid() && home.isValid());
        // No resources from an earlier case: Qt reads Xft.dpi when it starts.
        session->tool("xrdb", {"-remove"});
    }

    /// The case's X resources, merged for the programs started from now on.
    void mergeResources(const DensitySetup& setup)
    {
        if (setup.resources.empty())
            return;
        const QString file = home.filePath("Xresources");
        QFile resources(file);
        ASSERT_TRUE(resources.open(QIODevice::WriteOnly));
        resources.write(setup.resources.c_str());
        resources.close();
        ASSERT_EQ(session->tool("xrdb", {"-merge", file.toStdString()}).exitCode, 0);
    }

    /// The session's environment with the case's density set, its own runtime folder and home.
    ProcessOptions densityOptions(const DensitySetup& setup) const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        for (const char* variable : {"QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                     "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI"})
            options.unset.push_back(variable);
        for (const auto& [name, value] : setup.environment) {
            options.env.push_back({name, value});
            std::erase(options.unset, name);
        }
        return options;
    }

    static inline XSession* session = nullptr;
    static inline PositionBackground* background = nullptr;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

/// Whether the export's columns from `from` on show the screen from device pixel (x, y).
testing::AssertionResult showsScreen(const QImage& image, int from, int x, int y)
{
    for (int row = 0; row < image.height(); ++row)
        for (int column = from; column < image.width(); ++column) {
            const QColor pixel = image.pixelColor(column, row);
            const QColor screen = patternAt(x + column - from, y + row);
            if (pixel != screen)
                return testing::AssertionFailure()
                       << "export pixel (" << column << ", " << row << ") is " << pixel.name().toStdString()
                       << ", the screen's (" << x + column - from << ", " << y + row << ") is "
                       << screen.name().toStdString();
        }
    return testing::AssertionSuccess();
}

/// Whether the export's columns before `to` show the screen from device pixel (x, y) at half its
/// density: each pixel the mean of the 2 x 2 device pixels it stands for, within the rounding of
/// the resampling.
testing::AssertionResult showsScreenAtHalf(const QImage& image, int to, int x, int y)
{
    for (int row = 0; row < image.height(); ++row)
        for (int column = 0; column < to; ++column) {
            const QColor pixel = image.pixelColor(column, row);
            int mean[3] = {0, 0, 0};
            for (const auto& [dx, dy] :
                 {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                const QColor screen = patternAt(x + 2 * column + dx, y + 2 * row + dy);
                mean[0] += screen.red();
                mean[1] += screen.green();
                mean[2] += screen.blue();
            }
            const int got[3] = {pixel.red(), pixel.green(), pixel.blue()};
            for (int channel = 0; channel < 3; ++channel)
                if (std::abs(got[channel] * 4 - mean[channel]) > 4 * 2)
                    return testing::AssertionFailure()
                           << "export pixel (" << column << ", " << row << ") is "
                           << pixel.name().toStdString() << ", the mean of the screen's 2 x 2 pixels from ("
                           << x + 2 * column << ", " << y + 2 * row << ") is (" << mean[0] / 4.0 << ", "
                           << mean[1] / 4.0 << ", " << mean[2] / 4.0 << ")";
        }
    return testing::AssertionSuccess();
}

TEST_P(MixedDensityCaptureTest, ARegionAcrossBothMonitorsExportsTheSecondMonitorsPixels)
{
    const DensitySetup& setup = GetParam();
    ASSERT_NO_FATAL_FAILURE(mergeResources(setup));
    const ProcessOptions options = densityOptions(setup);
    const std::string out = home.filePath("out.png").toStdString();

    session->xdotool({"mousemove", "1200", "300"});
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out}, options);
    ASSERT_TRUE(XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 2; }, 15000))
        << "the overlay never showed";
    // Both monitors covered: the dimmed frozen screen where the bright pattern was.
    for (const auto& [x, y] : {std::pair{100, 1000}, std::pair{2500, 500}})
        EXPECT_TRUE(session->waitForPixel(
            x, y, [](const QColor& c) { return c.green() < 200; }, 15000))
            << x << "," << y;
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab

    // Across the edge in steps, as a hand drags; xdotool moves in device pixels.
    session->xdotool({"mousedown", "1"});
    for (const auto& [x, y] : {std::pair{1600, 360}, std::pair{monitorEdge - 1, 400},
                               std::pair{monitorEdge, 420}, std::pair{2300, 450}, std::pair{2700, 480}})
        session->xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    session->xdotool({"mouseup", "1"});
    session->xdotool({"key", "Return"});

    const ProcessResult r = capture.wait(15000);
    ASSERT_FALSE(r.timedOut) << "mirrowen-capture did not end";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage image(QString::fromStdString(out));
    ASSERT_EQ(image.size(), QSize(setup.width, setup.height));
    EXPECT_TRUE(showsScreen(image, setup.edgeColumn, monitorEdge, setup.rightTop));
    if (setup.leftAtExportDensity) {
        EXPECT_TRUE(showsScreen(image, 0, 1200, 300));
    } else {
        // The dense monitor's part, resampled to the export's density from its own pixels.
        EXPECT_TRUE(showsScreenAtHalf(image, setup.edgeColumn, 1200, 300));
    }
}

TEST_P(MixedDensityCaptureTest, APinnedPictureLandsOnTheMonitorItsCanvasPointIsOn)
{
    const DensitySetup& setup = GetParam();
    ASSERT_NO_FATAL_FAILURE(mergeResources(setup));
    const std::string file = home.filePath("pinned.png").toStdString();
    ASSERT_TRUE(pattern(120, 80).save(QString::fromStdString(file)));
    BackgroundProcess pin(MIRROWEN_SHOT_BIN, {"--pin", file, "--at", "1300,50", "--scale", "1"},
                          densityOptions(setup));
    std::vector<std::string> windows;
    ASSERT_TRUE(XSession::waitFor(
        [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == 1; }, 10000));
    EXPECT_EQ(geometryOf(*session, windows.front()), setup.pinned);
    const WindowGeometry& g = setup.pinned;
    session->xdotool({"mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2),
                      "click", "1", "key", "Escape"});
    const ProcessResult r = pin.wait(10000);
    EXPECT_FALSE(r.timedOut) << "the pin did not close";
}

TEST_P(MixedDensityCaptureTest, AWindowOnTheSecondMonitorIsFoundAtItsCanvasRectangle)
{
    const DensitySetup& setup = GetParam();
    ASSERT_NO_FATAL_FAILURE(mergeResources(setup));
    BackgroundProcess client("/usr/bin/xmessage",
                             {"-geometry", "300x200+2200+100", "-title", "Probe Target", "hi"},
                             session->options());
    // This process has no scaled screens: the window list gives device pixels here.
    X11WindowServer windows(session->display());
    std::optional<Rect> device;
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            const auto list = windows.windowList();
            if (list && !list->empty() && list->front().bounds && list->front().name == "Probe Target")
                device = list->front().bounds;
            return device.has_value();
        },
        20000))
        << "xmessage not listed";
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // openbox settles the frame
    device = windows.windowList().value_or(std::vector<WindowListEntry>{}).front().bounds;
    ASSERT_TRUE(device);

    // On the canvas the frame lies on the right monitor at its density.
    const Rect canvas{setup.rightX + (device->x - monitorEdge) / setup.rightScale,
                      device->y / setup.rightScale, device->width / setup.rightScale,
                      device->height / setup.rightScale};
    const auto whole = [](double v) { return std::to_string(static_cast<long>(v)); };
    const std::string at = whole(canvas.midX()) + "," + whole(canvas.midY());
    ProcessOptions options = densityOptions(setup);
    options.unset.push_back("DBUS_SESSION_BUS_ADDRESS");
    options.unset.push_back("AT_SPI_BUS_ADDRESS");
    const ProcessResult probe = runProcess(MIRROWEN_SHOT_BIN, {"--probe-highlight", at}, options);
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    const std::string window = "  window  rect=" + whole(canvas.x) + "," + whole(canvas.y) + "," +
                               whole(canvas.width) + "," + whole(canvas.height) + " title=Probe Target\n";
    EXPECT_NE(probe.out.find(window), std::string::npos) << probe.out << "expected:\n" << window;
}

INSTANTIATE_TEST_SUITE_P(Densities, MixedDensityCaptureTest, testing::ValuesIn(densitySetups),
                         [](const testing::TestParamInfo<DensitySetup>& info) { return info.param.name; });

} // namespace
