// Pinned pictures under the window managers people run: above ordinary windows, on every
// workspace, out of the taskbar and pager, inside the area the panels leave free, with a shadow
// where a compositor runs, and the keyboard theirs when they open although another program's
// window is active.
#include "support/GtkWindows.h"
#include "support/XSession.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int panelHeight = 48;
const QColor picture(200, 40, 40);
const QColor background(0xdd, 0xdd, 0xdd);

/// xdotool's decimal window id as xprop prints it.
std::string hexId(const std::string& decimal)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", std::stoul(decimal));
    return text;
}

std::string pinCaseName(const testing::TestParamInfo<XSession::WindowManager>& info)
{
    return XSession::name(info.param);
}

class RealDesktopPinsTest : public testing::TestWithParam<XSession::WindowManager> {
protected:
    void SetUp() override
    {
        XSession::Options options;
        options.width = 1280;
        options.height = 800;
        options.manager = GetParam();
        options.compositor = GetParam() == XSession::WindowManager::openbox;
        session = std::make_unique<XSession>(options);
        ASSERT_TRUE(session->ok()) << "no X session with " << XSession::name(options.manager);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (HasFailure()) {
            dir.setAutoRemove(false);
            std::cerr << "screens kept in " << dir.path().toStdString() << "\n";
        }
        for (auto& client : clients)
            client->stop();
    }

    /// A window of one colour (--plain or --dock); its id once it is shown.
    std::string startPlain(const std::string& kind, const std::string& title, QRect area,
                           const std::string& colour)
    {
        clients.push_back(std::make_unique<BackgroundProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{MIRROWEN_TEST_DATA "/pattern_window.py", std::to_string(area.x()),
                                     std::to_string(area.y()), std::to_string(area.width()),
                                     std::to_string(area.height()), kind, colour},
            gtkWindowOptions(*session)));
        std::string id;
        XSession::waitFor(
            [&] {
                const std::string found =
                    session->tool("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).out;
                id = found.substr(0, found.find('\n'));
                return !id.empty();
            },
            20000);
        return id;
    }

    std::string property(const std::string& window, const std::string& name) const
    {
        return session->tool("xprop", {"-id", window, name}).out;
    }

    std::unique_ptr<XSession> session;
    std::vector<std::unique_ptr<BackgroundProcess>> clients;
    QTemporaryDir dir;
};

TEST_P(RealDesktopPinsTest, APinFloatsInsideThePanelsAreaWithTheKeyboardAndAShadow)
{
    // A panel along the top, as desktops have: the work area begins below it.
    const std::string panel = startPlain("--dock", "Dock", QRect(0, 0, 1280, panelHeight), "00aa00");
    ASSERT_FALSE(panel.empty()) << "no panel";
    const std::string strut = "0,0," + std::to_string(panelHeight) + ",0,0,0,0,0,0,1279,0,0";
    session->tool("xprop", {"-id", panel, "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                            "_NET_WM_STRUT_PARTIAL", strut});
    session->tool("xprop", {"-id", panel, "-f", "_NET_WM_STRUT", "32c", "-set", "_NET_WM_STRUT",
                            "0,0," + std::to_string(panelHeight) + ",0"});
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            return session->tool("xprop", {"-root", "_NET_WORKAREA"})
                       .out.find("= 0, " + std::to_string(panelHeight) + ", ") != std::string::npos;
        },
        10000))
        << session->tool("xprop", {"-root", "_NET_WORKAREA"}).out;

    // Another program's window is active and lies where the pin will.
    const std::string active = startPlain("--plain", "Plain", QRect(0, 100, 600, 400), "dddddd");
    ASSERT_FALSE(active.empty());
    session->xdotool({"windowactivate", "--sync", active});
    ASSERT_NE(session->tool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).out.find(hexId(active)),
              std::string::npos);

    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(picture);
    const std::string file = dir.filePath("pinned.png").toStdString();
    ASSERT_TRUE(image.save(QString::fromStdString(file)));
    // Asked for the top-left corner of the screen, under the panel.
    BackgroundProcess pin(MIRROWEN_SHOT_BIN, {"--pin", file, "--at", "0,0", "--scale", "1"},
                          session->options());
    std::vector<std::string> windows;
    ASSERT_TRUE(XSession::waitFor(
        [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == 1; }, 15000))
        << "no pinned window";
    const std::string pinned = windows.front();

    const std::string states = property(pinned, "_NET_WM_STATE");
    for (const char* state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(states.find(state), std::string::npos) << state << " missing: " << states;
    EXPECT_TRUE(XSession::waitFor(
        [&] {
            return session->tool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).out.find(hexId(pinned)) !=
                   std::string::npos;
        },
        5000))
        << "the pin did not get the keyboard: "
        << session->tool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).out;

    // The picture lies at the work area's corner, whole; its shadow darkens what lies below it.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    ASSERT_TRUE(session->waitForPixel(
        2, panelHeight + 2, [&](const QColor& c) { return near(c, picture); }, 5000))
        << "the picture is not at the work area's corner";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage screen = session->screenshot();
    screen.save(dir.filePath("screen.png"));
    EXPECT_TRUE(near(screen.pixelColor(117, panelHeight + 77), picture));
    EXPECT_FALSE(near(screen.pixelColor(121, panelHeight + 40), picture)) << "the picture is wider than 120";
    EXPECT_TRUE(near(screen.pixelColor(10, panelHeight / 2), QColor(0, 0xaa, 0)))
        << "the pin covers the panel";
    const QColor shadow = screen.pixelColor(60, panelHeight + 80 + 3);
    EXPECT_LT(shadow.lightness(), background.lightness() - 10)
        << "no shadow below the picture: " << shadow.name().toStdString();

    // Its keys, without a click: a copy of the file's own bytes, then Escape closes it.
    session->xdotool({"key", "ctrl+c"});
    std::string copied;
    EXPECT_TRUE(XSession::waitFor(
        [&] {
            copied = session->tool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"}).out;
            return !copied.empty();
        },
        5000));
    QImage pasted;
    EXPECT_TRUE(pasted.loadFromData(QByteArray::fromStdString(copied), "PNG"));
    EXPECT_EQ(pasted.size(), QSize(120, 80));
    // On every workspace: still shown after a switch to another one (window managers say so
    // with the sticky state, the workspace "all", or both).
    session->tool("xdotool", {"set_num_desktops", "2"});
    session->tool("xdotool", {"set_desktop", "1"});
    EXPECT_TRUE(XSession::waitFor(
        [&] {
            return session->tool("xprop", {"-root", "_NET_CURRENT_DESKTOP"}).out.find("= 1") !=
                   std::string::npos;
        },
        5000));
    EXPECT_TRUE(XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 3000))
        << "not on the other workspace: " << states << property(pinned, "_NET_WM_DESKTOP");

    // Back, and closed with its key after a click (the switch may have moved the keyboard
    // elsewhere; the keys without a click were shown above).
    session->tool("xdotool", {"set_desktop", "0"});
    EXPECT_TRUE(XSession::waitFor(
        [&] {
            return session->tool("xprop", {"-root", "_NET_CURRENT_DESKTOP"}).out.find("= 0") !=
                   std::string::npos;
        },
        5000));
    // The window manager may still be busy with the switch (and a loaded machine slow to map):
    // the click and the key are tried again until the pin has gone.
    ProcessResult r = pin.wait(0);
    for (int attempt = 0; attempt < 10 && r.timedOut; ++attempt) {
        session->xdotool({"mousemove", "60", std::to_string(panelHeight + 40), "click", "1"});
        session->xdotool({"key", "Escape"});
        r = pin.wait(1000);
    }
    EXPECT_FALSE(r.timedOut) << "Escape did not close the pin";
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealDesktopPinsTest,
                         testing::Values(XSession::WindowManager::openbox, XSession::WindowManager::xfwm4,
                                         XSession::WindowManager::mutter, XSession::WindowManager::kwin),
                         pinCaseName);

} // namespace
