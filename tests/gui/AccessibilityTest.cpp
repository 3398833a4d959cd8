// AtspiAccessibility on a private desktop: Xvfb with openbox, a session bus of its own, the
// accessibility bus launcher, and test applications whose buttons Qt describes on that bus.
#include "annotate/Draw2D.h"
#include "atspi/AtspiAccessibility.h"
#include "atspi/ScriptedAtspi.h"
#include "desktop/ScriptedWindowServer.h"
#include "overlay/Highlights.h"
#include "support/XSession.h"
#include "x11/X11WindowServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Readable failures.
void PrintTo(const AccessibleElement& e, std::ostream* os)
{
    const auto number = [](const std::optional<double>& v) {
        return v ? std::to_string(*v) : std::string("-");
    };
    *os << "{position " << number(e.position ? std::optional(e.position->x) : std::nullopt) << ","
        << number(e.position ? std::optional(e.position->y) : std::nullopt) << " size "
        << number(e.size ? std::optional(e.size->width) : std::nullopt) << "x"
        << number(e.size ? std::optional(e.size->height) : std::nullopt) << " title " << e.title.value_or("-")
        << " role " << e.role.value_or("-") << "}";
}

namespace {

/// Changes this process's environment and puts the old values back at the end.
class ScopedEnvironment {
public:
    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value)
    {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

/// A session bus that activates nothing: only what a test starts is on it.
class SessionBus {
public:
    SessionBus()
    {
        const QString socket = dir.filePath(QStringLiteral("bus"));
        QFile config(dir.filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The policy of the desktop's own session bus, without its service directories.
        config.write(
            QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>")
                .arg(socket)
                .toUtf8());
        config.close();
        daemon = std::make_unique<BackgroundProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--nofork", "--config-file=" + config.fileName().toStdString()});
        const std::string path = socket.toStdString();
        listening = XSession::waitFor(
            [&] {
                struct stat s {};
                return stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
            },
            10000);
        address = "unix:path=" + path;
    }

    bool ok() const { return listening; }

    std::string address;

private:
    QTemporaryDir dir;
    std::unique_ptr<BackgroundProcess> daemon;
    bool listening = false;
};

/// What this process printed on its standard output and error, and every Qt message, while f ran.
std::string outputOf(const std::function<void()>& f)
{
    static std::string* messages = nullptr;
    std::string captured;
    messages = &captured;
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            *messages +=
                std::string(context.category ? context.category : "") + ": " + message.toStdString() + "\n";
        });
    f();
    qInstallMessageHandler(previous);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    std::rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
        captured.append(buffer, n);
    std::fclose(sink);
    messages = nullptr;
    return captured;
}

class AccessibilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        // The session bus is found through DBUS_SESSION_BUS_ADDRESS only, never a stray one here.
        env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
        env.unset("AT_SPI_BUS_ADDRESS");
    }

    void TearDown() override
    {
        for (auto& app : apps) {
            kill(app->pid(), SIGCONT);
            app->stop();
        }
        apps.clear();
        if (launcher) {
            // The launcher's group holds the accessibility bus and the registry that bus started.
            kill(-launcher->pid(), SIGTERM);
            launcher->stop();
        }
        launcher.reset();
        windows.reset();
        bus.reset();
        x.reset();
    }

    /// X with a window manager, the session bus, and the launcher with the service switched on or
    /// off; this process is pointed at them. Without monitors the screen is one of 1280 x 800.
    void startDesktop(bool enabled, std::vector<std::string> monitors = {}, int width = 1280,
                      int height = 800)
    {
        XSession::Options options;
        options.width = width;
        options.height = height;
        options.monitors = std::move(monitors);
        x = std::make_unique<XSession>(options);
        ASSERT_TRUE(x->ok()) << "no X session";
        bus = std::make_unique<SessionBus>();
        ASSERT_TRUE(bus->ok()) << "no session bus";
        env.set("DISPLAY", x->display());
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address);

        // A stale address from an earlier server on this display would send clients elsewhere.
        x->tool("xprop", {"-root", "-remove", "AT_SPI_BUS"});
        // The launcher keeps IsEnabled in GSettings: in memory here, not in the user's real settings.
        ProcessOptions launcherOptions = desktopOptions();
        launcherOptions.env.emplace_back("GSETTINGS_BACKEND", "memory");
        launcher = std::make_unique<BackgroundProcess>(
            "/usr/libexec/at-spi-bus-launcher",
            std::vector<std::string>{"--launch-immediately", enabled ? "--a11y=1" : "--a11y=0"},
            launcherOptions);
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                return x->tool("xprop", {"-root", "AT_SPI_BUS"}).out.find("unix:") != std::string::npos;
            },
            10000))
            << "the accessibility bus never started";
        windows = std::make_unique<X11WindowServer>(x->display());
    }

    ProcessOptions desktopOptions() const
    {
        ProcessOptions o = x->options();
        o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->address);
        o.env.emplace_back("XDG_RUNTIME_DIR", runtime.path().toStdString());
        o.unset.push_back("AT_SPI_BUS_ADDRESS");
        return o;
    }

    /// Starts the test application (client area geometry "WxH+X+Y" in its own coordinates) and
    /// waits until the window manager lists it.
    BackgroundProcess& startApp(const std::string& title, const std::string& geometry,
                                const std::string& buttons, const std::string& scale = "")
    {
        ProcessOptions o = desktopOptions();
        o.env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        if (!scale.empty()) {
            o.unset.erase(std::remove(o.unset.begin(), o.unset.end(), "QT_SCALE_FACTOR"), o.unset.end());
            o.env.emplace_back("QT_SCALE_FACTOR", scale);
        }
        apps.push_back(std::make_unique<BackgroundProcess>(
            MIRROWEN_TESTAPP_BIN,
            std::vector<std::string>{"--title", title, "--geometry", geometry, "--buttons", buttons}, o));
        EXPECT_TRUE(XSession::waitFor(
            [&] {
                const auto list = windows->windowList().value_or(std::vector<WindowListEntry>{});
                return std::any_of(list.begin(), list.end(),
                                   [&](const WindowListEntry& e) { return e.name == title; });
            },
            10000))
            << title << " never showed";
        return *apps.back();
    }

    /// The element at p once it has this title: an application registers with the bus a moment
    /// after its window shows.
    static std::optional<AccessibleElement> waitForElement(Accessibility& accessibility, Point p,
                                                           const std::string& title)
    {
        std::optional<AccessibleElement> element;
        XSession::waitFor(
            [&] {
                element = accessibility.elementAt(p);
                return element && element->title == title;
            },
            10000);
        return element;
    }

    static void expectButton(const std::optional<AccessibleElement>& element, Rect frame,
                             const std::string& title)
    {
        ASSERT_TRUE(element);
        EXPECT_EQ(element->title, title);
        EXPECT_EQ(element->role, "push button");
        ASSERT_TRUE(element->position && element->size);
        EXPECT_NEAR(element->position->x, frame.x, 1);
        EXPECT_NEAR(element->position->y, frame.y, 1);
        EXPECT_NEAR(element->size->width, frame.width, 1);
        EXPECT_NEAR(element->size->height, frame.height, 1);
    }

    QTemporaryDir runtime;
    ScopedEnvironment env;
    std::unique_ptr<XSession> x;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<BackgroundProcess> launcher;
    std::unique_ptr<X11WindowServer> windows;
    std::vector<std::unique_ptr<BackgroundProcess>> apps;
};

TEST_F(AccessibilityTest, ButtonUnderThePointerIsDescribedWithItsFrameTextAndRole)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    startApp("Buttons", "400x300+100+100", "Name A,Name B");
    AtspiAccessibility accessibility(*windows);
    EXPECT_TRUE(accessibility.isTrusted());

    // The i-th button's frame is at (20, 20 + 60 i) in the client area, 140 x 40.
    const std::vector<std::string> names{"Name A", "Name B"};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Rect frame{120, 120.0 + 60 * double(i), 140, 40};
        expectButton(waitForElement(accessibility, {frame.midX(), frame.midY()}, names[i]), frame, names[i]);
    }

    // Away from the buttons: the window's own content, whatever Qt calls it, and not a button.
    const Point away{400, 350};
    const auto content = accessibility.elementAt(away);
    ASSERT_TRUE(content);
    EXPECT_NE(content->role, "push button");
    EXPECT_NE(content->title, "Name A");
    EXPECT_NE(content->title, "Name B");
    ASSERT_TRUE(content->position && content->size);
    EXPECT_TRUE(
        (Rect{content->position->x, content->position->y, content->size->width, content->size->height})
            .contains(away));
}

TEST_F(AccessibilityTest, TopmostWindowOfAnotherProcessAnswers)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    startApp("Lower", "400x300+100+100", "Alpha");
    BackgroundProcess& upper = startApp("Upper", "400x300+100+100", "Beta");
    const Rect button{120, 120, 140, 40};
    const Point middle{button.midX(), button.midY()};

    AtspiAccessibility accessibility(*windows);
    expectButton(waitForElement(accessibility, middle, "Beta"), button, "Beta");
    EXPECT_FALSE(accessibility.elementAt({900, 700})) << "no window there";

    // Seen from the upper window's process, its own window is skipped: the one below answers.
    AtspiAccessibility fromUpper(*windows, upper.pid());
    expectButton(waitForElement(fromUpper, middle, "Alpha"), button, "Alpha");
}

TEST_F(AccessibilityTest, ScaledApplicationIsMappedOntoItsWindow)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    // Twice the size on screen: the client area covers (300, 200) to (900, 600) in device pixels,
    // while the application reports half of that.
    startApp("Scaled", "300x200+150+100", "Big,Second", "2");
    AtspiAccessibility accessibility(*windows);
    const std::vector<std::string> names{"Big", "Second"};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Rect frame{340, 240.0 + 120 * double(i), 280, 80};
        expectButton(waitForElement(accessibility, {frame.midX(), frame.midY()}, names[i]), frame, names[i]);
    }
}

TEST_F(AccessibilityTest, ProbePrintsTheWindowAndTheButtonUnderThePoint)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    startApp("Buttons", "400x300+100+100", "Name A");
    const auto frame = windows->windowList().value_or(std::vector<WindowListEntry>{}).front().bounds;
    ASSERT_TRUE(frame);
    const std::string window = "  window  rect=" + std::to_string(int(frame->x)) + "," +
                               std::to_string(int(frame->y)) + "," + std::to_string(int(frame->width)) + "," +
                               std::to_string(int(frame->height)) + " title=Buttons\n";
    const std::string expected =
        "probe 190,140 axTrusted=true\n" + window + "  control rect=120,120,140,40 title=Name A\n";
    ProcessResult r;
    // The application registers with the bus a moment after its window shows.
    XSession::waitFor(
        [&] {
            r = runProcess(MIRROWEN_SHOT_BIN, {"--probe-highlight", "190,140"}, desktopOptions());
            return r.out == expected;
        },
        10000);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(AccessibilityTest, ProbeBesideADenseMonitorGivesCanvasFrames)
{
    // 1920 x 1080 and 960 x 540 pixels side by side, both at 2 for the probe: the second monitor
    // is (960, 0, 480, 270) on the canvas. The application runs unscaled, in device pixels.
    ASSERT_NO_FATAL_FAILURE(startDesktop(
        true, {"LEFT 1920/508x1080/286+0+0 screen", "RIGHT 960/254x540/143+1920+0 none"}, 2880, 1080));
    startApp("Buttons", "400x300+2000+100", "Name A");
    const auto frame = windows->windowList().value_or(std::vector<WindowListEntry>{}).front().bounds;
    ASSERT_TRUE(frame);
    const auto canvas = [](double device, double origin) {
        return std::to_string(long(origin + device / 2));
    };
    const std::string window = "  window  rect=" + canvas(frame->x - 1920, 960) + "," + canvas(frame->y, 0) +
                               "," + canvas(frame->width, 0) + "," + canvas(frame->height, 0) +
                               " title=Buttons\n";
    // The button's device pixels (2020, 120, 140, 40); the probe at its middle, (2090, 140).
    const std::string expected =
        "probe 1045,70 axTrusted=true\n" + window + "  control rect=1010,60,70,20 title=Name A\n";
    ProcessOptions options = desktopOptions();
    std::erase(options.unset, "QT_SCREEN_SCALE_FACTORS");
    options.env.emplace_back("QT_SCREEN_SCALE_FACTORS", "2;2");
    ProcessResult r;
    XSession::waitFor(
        [&] {
            r = runProcess(MIRROWEN_SHOT_BIN, {"--probe-highlight", "1045,70"}, options);
            return r.out == expected;
        },
        10000);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0);
}

/// The overlay's highlight frame: a 2-point line just outside the highlighted rectangle.
bool highlightFrame(const QColor& c)
{
    return c.blue() > 230 && c.green() > 140 && c.green() < 210 && c.red() < 120;
}

/// How wide the hint banner's white text is on a screen of this height over a dark desktop:
/// from its leftmost to its rightmost bright pixel; 0 without any.
int hintTextWidth(const QImage& screen)
{
    int left = screen.width(), right = -1;
    for (int y = screen.height() - 60; y < screen.height() - 34; ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixelColor(x, y).lightness() > 200) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return right < left ? 0 : right - left + 1;
}

/// The width the overlay's hint banner gives this text. Its ink is up to a dozen pixels narrower
/// (the closing full-width bracket's advance is half blank); the two hints differ by hundreds.
double hintWidth(std::string_view hint)
{
    return Draw2D::measure(hint, 13).width;
}
constexpr double inkMargin = 16;

TEST_F(AccessibilityTest, AltOverAButtonHighlightsTheButtonInTheOverlay)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    startApp("Buttons", "400x300+100+100", "Name A");
    AtspiAccessibility accessibility(*windows);
    ASSERT_TRUE(waitForElement(accessibility, {190, 140}, "Name A"));
    const auto frame = windows->windowList().value_or(std::vector<WindowListEntry>{}).front().bounds;
    ASSERT_TRUE(frame);
    const std::string frozen = runtime.filePath("frozen.png").toStdString();
    ASSERT_TRUE(x->screenshot().save(QString::fromStdString(frozen)));

    x->xdotool({"mousemove", "600", "600"});
    BackgroundProcess overlay(MIRROWEN_SHOT_BIN,
                              {"--out", runtime.filePath("out.png").toStdString(), "--canvas", "0,0,1280,800",
                               "--shot", "0,0,1280,800=" + frozen},
                              desktopOptions());
    ASSERT_TRUE(XSession::waitFor([&] { return x->visibleWindows("MirrowenShot").size() == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the grabs
    x->xdotool({"mousemove", "190", "140"});
    x->xdotool({"mousemove", "191", "141"});
    EXPECT_TRUE(x->waitForPixel(int(frame->x) - 1, int(frame->midY()), highlightFrame, 5000))
        << "no window highlight before Alt";

    x->xdotool({"keydown", "alt"});
    EXPECT_TRUE(x->waitForPixel(119, 140, highlightFrame, 5000))
        << "no frame around the button with Alt held";
    EXPECT_FALSE(highlightFrame(x->screenshot().pixelColor(int(frame->x) - 1, int(frame->midY()))))
        << "the window highlight stayed";

    x->xdotool({"keyup", "alt"});
    EXPECT_TRUE(x->waitForPixel(int(frame->x) - 1, int(frame->midY()), highlightFrame, 5000))
        << "the window highlight did not come back";
    x->xdotool({"key", "Escape"});
    EXPECT_EQ(overlay.wait(15000).exitCode, 10);
}

TEST_F(AccessibilityTest, AltWithoutTheServiceKeepsTheWindowHighlightAndShowsTheHint)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    startApp("Buttons", "400x300+100+100", "Name A");
    const auto frame = windows->windowList().value_or(std::vector<WindowListEntry>{}).front().bounds;
    ASSERT_TRUE(frame);
    const std::string frozen = runtime.filePath("frozen.png").toStdString();
    ASSERT_TRUE(x->screenshot().save(QString::fromStdString(frozen)));

    // The overlay finds no session bus: no permission, and no way to ask for it.
    QTemporaryDir noBus;
    ProcessOptions withoutBus = x->options();
    withoutBus.env.emplace_back("XDG_RUNTIME_DIR", noBus.path().toStdString());
    withoutBus.unset.push_back("DBUS_SESSION_BUS_ADDRESS");
    withoutBus.unset.push_back("AT_SPI_BUS_ADDRESS");
    x->xdotool({"mousemove", "600", "600"});
    BackgroundProcess overlay(MIRROWEN_SHOT_BIN,
                              {"--out", runtime.filePath("out.png").toStdString(), "--canvas", "0,0,1280,800",
                               "--shot", "0,0,1280,800=" + frozen, "--mode", "window"},
                              withoutBus);
    ASSERT_TRUE(XSession::waitFor([&] { return x->visibleWindows("MirrowenShot").size() == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x->xdotool({"mousemove", "190", "140"});
    x->xdotool({"mousemove", "191", "141"});
    EXPECT_TRUE(x->waitForPixel(int(frame->x) - 1, int(frame->midY()), highlightFrame, 5000))
        << "no window highlight before Alt";
    // The hint banner's white text near the bottom centre (the window mode starts without one).
    const auto bannerText = [&] {
        const QImage screen = x->screenshot();
        int bright = 0;
        for (int y = 800 - 60; y < 800 - 34; ++y)
            for (int px = 440; px < 840; ++px)
                bright += screen.pixelColor(px, y).lightness() > 200;
        return bright;
    };
    EXPECT_EQ(bannerText(), 0);

    x->xdotool({"keydown", "alt"});
    EXPECT_TRUE(XSession::waitFor([&] { return bannerText() > 20; }, 5000)) << "no hint banner";
    // The hint tells how to turn the switch on: its width, not the other hint's.
    EXPECT_NEAR(hintTextWidth(x->screenshot()), hintWidth(Highlights::switchHowToHint), inkMargin);
    EXPECT_TRUE(highlightFrame(x->screenshot().pixelColor(int(frame->x) - 1, int(frame->midY()))))
        << "the window highlight went away";
    x->xdotool({"keyup", "alt"});
    x->xdotool({"key", "Escape"});
    EXPECT_EQ(overlay.wait(15000).exitCode, 10);
}

/// The session bus's own answer for org.a11y.Status IsEnabled: "true", "false", or empty.
std::string isEnabledOnBus(const std::string& busAddress)
{
    const ProcessResult r =
        runProcess("/usr/bin/dbus-send",
                   {"--bus=" + busAddress, "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"});
    if (r.exitCode != 0)
        return "";
    if (r.out.find("boolean true") != std::string::npos)
        return "true";
    return r.out.find("boolean false") != std::string::npos ? "false" : "";
}

// The desktop's switch is off: holding Alt on the overlay turns it on for the session, and the
// hint says so.
TEST_F(AccessibilityTest, AltTurnsTheSessionsSwitchOnAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(false));
    ASSERT_EQ(isEnabledOnBus(bus->address), "false");
    const std::string frozen = runtime.filePath("frozen.png").toStdString();
    ASSERT_TRUE(x->screenshot().save(QString::fromStdString(frozen))); // a dark desktop

    x->xdotool({"mousemove", "300", "300"});
    BackgroundProcess overlay(MIRROWEN_SHOT_BIN,
                              {"--out", runtime.filePath("out.png").toStdString(), "--canvas", "0,0,1280,800",
                               "--shot", "0,0,1280,800=" + frozen, "--mode", "window"},
                              desktopOptions());
    ASSERT_TRUE(XSession::waitFor([&] { return x->visibleWindows("MirrowenShot").size() == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the grabs
    EXPECT_EQ(hintTextWidth(x->screenshot()), 0) << "the window mode starts without a hint";

    x->xdotool({"keydown", "alt"});
    EXPECT_TRUE(XSession::waitFor([&] { return hintTextWidth(x->screenshot()) > 0; }, 5000))
        << "no hint banner";
    const QImage shown = x->screenshot();
    shown.save("/tmp/mirrowen-gui-switch-hint.png");
    EXPECT_NEAR(hintTextWidth(shown), hintWidth(Highlights::switchedOnHint), inkMargin);
    EXPECT_EQ(isEnabledOnBus(bus->address), "true");
    x->xdotool({"keyup", "alt"});
    x->xdotool({"key", "Escape"});
    EXPECT_EQ(overlay.wait(15000).exitCode, 10);
    EXPECT_EQ(isEnabledOnBus(bus->address), "true") << "the switch stays on for the session";
}

TEST_F(AccessibilityTest, StoppedApplicationGivesNoElementInsteadOfHanging)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(true));
    BackgroundProcess& app = startApp("Frozen", "400x300+100+100", "Still");
    const Point middle{190, 140};
    AtspiAccessibility accessibility(*windows);
    ASSERT_TRUE(waitForElement(accessibility, middle, "Still"));

    ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
    // The pointer keeps moving over it. Unbounded calls would wait libdbus's default 25 s each,
    // and these hovers would outlast ctest's timeout for this test.
    for (int hover = 0; hover < 16; ++hover)
        EXPECT_FALSE(accessibility.elementAt(middle)) << "hover " << hover;

    // Once it runs again, its late answers to the abandoned calls confuse nothing.
    ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
    expectButton(waitForElement(accessibility, middle, "Still"), {120, 120, 140, 40}, "Still");
}

TEST_F(AccessibilityTest, RequestTrustSwitchesTheServiceOn)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop(false));
    AtspiAccessibility accessibility(*windows);
    EXPECT_FALSE(accessibility.isTrusted());
    EXPECT_EQ(accessibility.requestTrust(), TrustRequest::switchedOn);
    // The launcher applies the setting as it processes the change.
    EXPECT_TRUE(XSession::waitFor([&] { return accessibility.isTrusted(); }, 5000));
    AtspiAccessibility later(*windows);
    EXPECT_TRUE(later.isTrusted()) << "the desktop keeps the choice";
}

TEST_F(AccessibilityTest, OpenSettingsStartsTheDesktopsAccessibilityPanelWhenThereIsOne)
{
    // A stand-in for GNOME's settings that records how it was started.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("arguments"));
    QFile panel(bin.filePath(QStringLiteral("gnome-control-center")));
    ASSERT_TRUE(panel.open(QIODevice::WriteOnly));
    panel.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1.part' && /bin/mv '%1.part' '%1'\n")
                    .arg(record)
                    .toUtf8());
    panel.close();
    panel.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ScriptedWindowServer windowServer;
    AtspiAccessibility accessibility(windowServer);
    env.set("PATH", bin.path().toStdString());
    accessibility.openSettings(
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    ASSERT_TRUE(XSession::waitFor([&] { return QFile::exists(record); }, 10000));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll().toStdString(), "universal-access\n");

    // Without it nothing is started and nothing fails.
    QFile::remove(record);
    env.set("PATH", runtime.path().toStdString());
    accessibility.openSettings(
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    usleep(300000);
    EXPECT_FALSE(QFile::exists(record));
}

/// Places without an accessibility service: nothing is trusted, nothing found, nothing printed.
struct Absence {
    const char* name;
    bool sessionBus;                    ///< a session bus on which nobody offers the service
    std::optional<std::string> a11yBus; ///< AT_SPI_BUS_ADDRESS
};

void PrintTo(const Absence& absence, std::ostream* os)
{
    *os << absence.name;
}

class AccessibilityWithoutServiceTest : public testing::TestWithParam<Absence> {};

TEST_P(AccessibilityWithoutServiceTest, IsNotTrustedFindsNothingAndPrintsNothing)
{
    const Absence& absence = GetParam();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
    env.unset("DISPLAY");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.unset("AT_SPI_BUS_ADDRESS");
    std::unique_ptr<SessionBus> bus;
    if (absence.sessionBus) {
        bus = std::make_unique<SessionBus>();
        ASSERT_TRUE(bus->ok());
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address);
    }
    if (absence.a11yBus)
        env.set("AT_SPI_BUS_ADDRESS", *absence.a11yBus);

    // Another process's window under the point, so the lookup goes as far as the bus.
    ScriptedWindowServer windowServer;
    windowServer.list = std::vector<WindowListEntry>{ScriptedWindowServer::window(7, {0, 0, 500, 500})};
    bool trusted = true;
    std::optional<AccessibleElement> element = AccessibleElement{};
    TrustRequest asked = TrustRequest::switchedOn;
    const std::string printed = outputOf([&] {
        AtspiAccessibility accessibility(windowServer);
        trusted = accessibility.isTrusted();
        element = accessibility.elementAt({10, 10});
        asked = accessibility.requestTrust();
        element = element ? element : accessibility.elementAt({10, 10});
    });
    EXPECT_FALSE(trusted);
    EXPECT_FALSE(element);
    EXPECT_EQ(asked, TrustRequest::unavailable) << "nobody to switch the service on";
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(, AccessibilityWithoutServiceTest,
                         testing::Values(Absence{"NoBusAtAll", false, std::nullopt},
                                         Absence{"SessionBusWithoutLauncher", true, std::nullopt},
                                         Absence{"AccessibilityAddressOfNothing", false,
                                                 "unix:path=/nonexistent/mirrowen-a11y-bus"}),
                         [](const testing::TestParamInfo<Absence>& info) {
                             return std::string(info.param.name);
                         });

/// The walk down to the deepest element and what it reports, against an application scripted on
/// a bus of its own. No X: a window of this process is listed under the point.
struct Walk {
    const char* name;
    std::map<QString, ScriptedObject> objects; ///< by leaf name under /org/a11y/atspi/accessible
    std::optional<AccessibleElement> expected;
    QList<ScriptedReference> otherApplications = {};
};

ScriptedReference at(const char* leaf, const QString& service = ScriptedAtspi::self)
{
    return {service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/") + QLatin1String(leaf))};
}

const ScriptedReference nowhere{ScriptedAtspi::self, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/null"))};

ScriptedObject element(std::optional<ScriptedReference> next, ScriptedExtents extents, const QString& name,
                       const QString& role)
{
    return {{}, QVariant::fromValue(extents), next, name, role};
}

AccessibleElement described(Rect r, const std::string& title, const std::string& role)
{
    return {r.origin(), r.size(), title, role};
}

void PrintTo(const Walk& walk, std::ostream* os)
{
    *os << walk.name;
}

class AccessibilityWalkTest : public testing::TestWithParam<Walk> {};

TEST_P(AccessibilityWalkTest, EndsAtTheDeepestElementAndReportsWhatItCan)
{
    const Walk& walk = GetParam();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
    env.unset("DISPLAY");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("AT_SPI_BUS_ADDRESS", bus.address);

    std::map<QString, ScriptedObject> objects{{QStringLiteral("root"), {{at("window")}, {}, {}, {}, {}}}};
    for (const auto& [leaf, object] : walk.objects)
        objects[leaf] = object;
    std::map<QString, ScriptedObject> byPath;
    for (const auto& [leaf, object] : objects)
        byPath[at(qPrintable(leaf)).path.path()] = object;
    ScriptedAtspi application(QString::fromStdString(bus.address), byPath, walk.otherApplications);
    ASSERT_TRUE(application.ok());

    ScriptedWindowServer windowServer;
    WindowListEntry window = ScriptedWindowServer::window(7, {0, 0, 500, 500});
    window.ownerPID = getpid(); // the scripted application answers from this process
    windowServer.list = std::vector<WindowListEntry>{window};
    std::optional<AccessibleElement> found;
    const std::string printed = outputOf([&] {
        AtspiAccessibility accessibility(windowServer, -1);
        found = accessibility.elementAt({40, 50});
    });
    EXPECT_EQ(found, walk.expected);
    EXPECT_EQ(printed, "");
}

const ScriptedExtents windowArea{0, 0, 500, 500};

INSTANTIATE_TEST_SUITE_P(
    , AccessibilityWalkTest,
    testing::Values(
        // GTK answers one level per call; a reference without a bus name is the same application's.
        Walk{"SeveralHopsUntilNothingDeeper",
             {{"window", element(at("panel"), windowArea, "Main", "frame")},
              {"panel", element(at("box", ""), {5, 5, 200, 200}, "", "panel")},
              {"box", element(at("label"), {8, 10, 100, 100}, "", "filler")},
              {"label", element(nowhere, {10, 20, 50, 40}, "Deep", "label")}},
             described({10, 20, 50, 40}, "Deep", "label")},
        // Qt answers the deepest at once, and that one answers itself.
        Walk{"AnswerOfItselfEndsTheWalk",
             {{"window", element(at("button"), windowArea, "Main", "frame")},
              {"button", element(at("button"), {30, 40, 140, 40}, "OK", "push button")}},
             described({30, 40, 140, 40}, "OK", "push button")},
        // Nothing below the point inside the window: the window itself.
        Walk{"WindowWhenNothingIsInside",
             {{"window", element(nowhere, windowArea, "Main", "frame")}},
             described({0, 0, 500, 500}, "Main", "frame")},
        // Two objects naming each other: the walk stops all the same.
        Walk{"CycleEnds",
             {{"window", element(at("a"), windowArea, "Main", "frame")},
              {"a", element(at("b"), {1, 2, 300, 400}, "Loop", "panel")},
              {"b", element(at("a"), {1, 2, 300, 400}, "Loop", "panel")}},
             described({1, 2, 300, 400}, "Loop", "panel")},
        // Answers of the wrong type, or errors, leave those attributes absent. Applications
        // listed under malformed or departed names are passed over.
        Walk{"MalformedAttributesAreAbsent",
             {{"window", element(at("odd"), windowArea, "Main", "frame")},
              {"odd", {{}, QVariant(QStringLiteral("wide")), nowhere, QVariant(42), std::nullopt}}},
             AccessibleElement{},
             {at("root", QStringLiteral("not a bus name")), at("root", QStringLiteral(":1.99999"))}},
        // A reference under a malformed bus name is not followed.
        Walk{"MalformedReferenceEndsTheWalk",
             {{"window", element(at("x", QStringLiteral("not a bus name")), windowArea, "Main", "frame")}},
             described({0, 0, 500, 500}, "Main", "frame")},
        // The window's extents do not hold the point: no element.
        Walk{"PointOutsideTheWindow",
             {{"window", element(at("panel"), {300, 300, 100, 100}, "Main", "frame")}},
             std::nullopt}),
    [](const testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

} // namespace
