// The capture lays the canvas out on the screens Qt will show the overlay on, without starting Qt:
// for each way a desktop sets densities, our list (order, names, geometry, ratios, primary)
// equals the one a real Qt application prints on the same X server with the same settings.
#include "apps/capture/QtScreens.h"

#include "support/XSession.h"
#include "xcb/Monitors.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct ScreenLine {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    double ratio = 0;
    bool primary = false;

    bool operator==(const ScreenLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ScreenLine& s)
{
    return out << s.name << " " << s.x << "," << s.y << " " << s.width << "x" << s.height << " @" << s.ratio
               << (s.primary ? " primary" : "");
}

std::vector<ScreenLine> parseLines(const std::string& text)
{
    std::vector<ScreenLine> lines;
    std::istringstream in(text);
    ScreenLine line;
    int primary = 0;
    while (in >> line.name >> line.x >> line.y >> line.width >> line.height >> line.ratio >> primary) {
        line.primary = primary != 0;
        lines.push_back(line);
    }
    return lines;
}

enum class Layout { oneScreen, twoMonitors };

struct DensityCase {
    const char* name;
    Layout layout;
    const char* resources;
    std::map<std::string, std::string> environment;
};

const char* const variables[] = {"QT_ENABLE_HIGHDPI_SCALING",   "QT_SCALE_FACTOR",
                                 "QT_SCREEN_SCALE_FACTORS",     "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                 "QT_USE_PHYSICAL_DPI",         "QT_FONT_DPI",
                                 "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_DEVICE_PIXEL_RATIO"};

const DensityCase cases[] = {
    {"Plain", Layout::oneScreen, "", {}},
    {"XftDpi144", Layout::oneScreen, "Xft.dpi: 144\n", {}},
    {"XftDpiFraction", Layout::oneScreen, "Xft.dpi: 120.4\n", {}},
    {"TwoPlain", Layout::twoMonitors, "", {}},
    {"TwoXftDpi192", Layout::twoMonitors, "Xft.dpi: 192\n", {}},
    {"ByName", Layout::twoMonitors, "", {{"QT_SCREEN_SCALE_FACTORS", "LEFT=1.25;RIGHT=2"}}},
    {"InOrderWithJunk", Layout::twoMonitors, "", {{"QT_SCREEN_SCALE_FACTORS", "1.5;x;-3;2"}}},
    {"ByNameOverXftDpi", Layout::twoMonitors, "Xft.dpi: 192\n", {{"QT_SCREEN_SCALE_FACTORS", "LEFT=1"}}},
    {"GlobalTimesXft", Layout::twoMonitors, "Xft.dpi: 144\n", {{"QT_SCALE_FACTOR", "1.5"}}},
    {"GlobalBelowOne", Layout::oneScreen, "", {{"QT_SCALE_FACTOR", "0.75"}}},
    {"ScalingOff", Layout::twoMonitors, "Xft.dpi: 192\n", {{"QT_ENABLE_HIGHDPI_SCALING", "0"}}},
    {"ScalingOffKeepsScreenFactors",
     Layout::twoMonitors,
     "Xft.dpi: 192\n",
     {{"QT_ENABLE_HIGHDPI_SCALING", "0"}, {"QT_SCREEN_SCALE_FACTORS", "RIGHT=2"}}},
    {"Round", Layout::oneScreen, "Xft.dpi: 144\n", {{"QT_SCALE_FACTOR_ROUNDING_POLICY", "Round"}}},
    {"RoundPreferFloor",
     Layout::oneScreen,
     "Xft.dpi: 168\n",
     {{"QT_SCALE_FACTOR_ROUNDING_POLICY", "RoundPreferFloor"}}},
    {"FloorLowerCase", Layout::oneScreen, "Xft.dpi: 180\n", {{"QT_SCALE_FACTOR_ROUNDING_POLICY", "floor"}}},
    {"ScreenFactorsUnrounded",
     Layout::twoMonitors,
     "",
     {{"QT_SCREEN_SCALE_FACTORS", "1.6;1.4"}, {"QT_SCALE_FACTOR_ROUNDING_POLICY", "Round"}}},
    {"FontDpi", Layout::twoMonitors, "Xft.dpi: 96\n", {{"QT_FONT_DPI", "144"}}},
    {"PhysicalDpi", Layout::twoMonitors, "", {{"QT_USE_PHYSICAL_DPI", "1"}}},
};

void PrintTo(const DensityCase& c, std::ostream* out)
{
    *out << c.name;
}

class QtScreensTest : public testing::TestWithParam<DensityCase> {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options one;
        one.width = 1600;
        one.height = 1000;
        one.windowManager = false;
        oneScreen = new XSession(one);
        XSession::Options two;
        two.width = 3000;
        two.height = 1200;
        two.windowManager = false;
        // Listed left first, the right one primary (it has the output, made primary below): Qt
        // puts the primary first. The right one is twice as dense (1080 px over 143 mm).
        two.monitors = {"LEFT 1920/508x1080/286+0+0 none", "RIGHT 1080/143x1200/159+1920+0 screen"};
        twoMonitors = new XSession(two);
        if (twoMonitors->ok())
            twoMonitors->tool("xrandr", {"--output", "screen", "--primary"});
    }
    static void TearDownTestSuite()
    {
        delete oneScreen;
        delete twoMonitors;
        oneScreen = twoMonitors = nullptr;
    }

    static inline XSession* oneScreen = nullptr;
    static inline XSession* twoMonitors = nullptr;
};

TEST_P(QtScreensTest, MatchesWhatQtShows)
{
    const DensityCase& c = GetParam();
    XSession* session = c.layout == Layout::oneScreen ? oneScreen : twoMonitors;
    ASSERT_TRUE(session && session->ok());
    session->tool("xrdb", {"-remove"});
    QTemporaryDir home;
    if (*c.resources) {
        QFile file(home.filePath("Xresources"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.resources);
        file.close();
        ASSERT_EQ(session->tool("xrdb", {"-merge", file.fileName().toStdString()}).exitCode, 0);
    }

    ProcessOptions options = session->options();
    for (const char* variable : variables)
        options.unset.push_back(variable);
    for (const auto& [name, value] : c.environment) {
        options.env.push_back({name, value});
        std::erase(options.unset, name);
    }
    const ProcessResult qt = runProcess(MIRROWEN_TESTAPP_BIN, {"--screens"}, options);
    ASSERT_EQ(qt.exitCode, 0) << qt.err;
    const std::vector<ScreenLine> expected = parseLines(qt.out);
    ASSERT_FALSE(expected.empty()) << qt.out;

    xcb_connection_t* connection = xcb_connect(session->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const Monitors::Screen screen = Monitors::read(connection, 0, session->display());
    xcb_disconnect(connection);
    const auto environment = [&](const char* name) -> std::optional<std::string> {
        const auto it = c.environment.find(name);
        return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const std::vector<ScreenGeometry> ours = QtScreens::screens(screen, environment);
    ASSERT_EQ(ours.size(), screen.monitors.size());
    std::vector<ScreenLine> actual;
    for (std::size_t i = 0; i < ours.size(); ++i)
        actual.push_back({screen.monitors[i].name, ours[i].x, ours[i].y, ours[i].width, ours[i].height,
                          ours[i].devicePixelRatio, ours[i].primary});
    EXPECT_EQ(actual, expected) << "Qt printed:\n" << qt.out;
}

INSTANTIATE_TEST_SUITE_P(Densities, QtScreensTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<DensityCase>& info) { return info.param.name; });

} // namespace
