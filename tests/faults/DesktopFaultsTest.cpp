// Faults of the desktop around a capture, provoked for real: a window manager that restarts, a
// compositing manager that starts or stops, a clipboard manager that vanishes while it takes a copy.
// Never drives the overlay other than through the X server, as a person and the desktop would.
#include "support/CaptureFixture.h"
#include "x11/X11WindowServer.h"

#include <QImage>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <thread>
#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;

/// Live processes whose program is named name and that run on display.
std::vector<int> processesNamed(const std::string& name, const std::string& display)
{
    return processesOnDisplay(display, [&](const std::string& commandLine) {
        const std::string program = commandLine.substr(0, commandLine.find('\0'));
        return program.substr(program.rfind('/') + 1) == name;
    });
}

/// The frozen pattern at p under the overlay's dimming (black at 45 %), as the screen shows it
/// outside a selection.
bool showsDimmedPattern(const QImage& screen, QPoint p)
{
    if (!screen.valid(p))
        return false;
    const QColor seen = screen.pixelColor(p);
    const QColor frozen = patternAt(p.x(), p.y());
    const auto near = [](int shown, int original) { return std::abs(shown - original * 140 / 255) <= 4; };
    return near(seen.red(), frozen.red()) && near(seen.green(), frozen.green()) &&
           near(seen.blue(), frozen.blue());
}

/// An ordinary application window of one colour, painted by the X server itself from its
/// background, so that it shows whenever the server or a compositing manager draws it.
class PlainWindow {
public:
    static constexpr QRgb color = 0xfafa00; // brighter than anything under the overlay's dimming

    explicit PlainWindow(const std::string& display)
        : connection(xcb_connect(display.c_str(), nullptr), &xcb_disconnect)
    {
        xcb_connection_t* c = connection.get();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        window = xcb_generate_id(c);
        const uint32_t values[] = {color};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 1300, 600, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        // A position the user chose, so that the window manager keeps it there: away from the
        // pointer and from the region the tests drag.
        std::array<uint32_t, 18> hints{};
        hints[0] = 1 | 2; // USPosition | USSize
        hints[1] = 1300;
        hints[2] = 600;
        hints[3] = 400;
        hints[4] = 300;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, hints.size(), hints.data());
        xcb_map_window(c, window);
        xcb_flush(c);
    }

    /// Where the window's inside is on screen, wherever the window manager placed it.
    QRect onScreen() const
    {
        xcb_connection_t* c = connection.get();
        const auto geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        const auto origin =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        QRect r;
        if (geometry && origin)
            r = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        std::free(geometry);
        std::free(origin);
        return r;
    }

    /// Waits until the screen shows the window at its centre (the window manager may move it).
    bool waitUntilDrawn(const XSession& session) const
    {
        return XSession::waitFor(
            [&] {
                const QPoint centre = onScreen().center();
                const QImage screen = session.screenshot();
                return screen.valid(centre) && screen.pixel(centre) == (0xff000000 | color);
            },
            10000);
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
};

class DesktopFaultsTest : public CaptureFixture {
protected:
    /// The overlay is up, over all of its display and above every other window: the frozen
    /// pattern shows dimmed at the display's corners and where the plain window lies.
    static void expectOverlayCovers(const PlainWindow& other, const std::string& when)
    {
        const QRect plain = other.onScreen();
        const std::vector<QPoint> probes{QPoint(4, 4),     QPoint(1915, 4),
                                         QPoint(4, 1075),  QPoint(1915, 1075),
                                         plain.center(),   plain.topLeft() + QPoint(10, 10),
                                         QPoint(1900, 540)};
        QImage screen;
        const bool covered = XSession::waitFor(
            [&] {
                screen = session->screenshot();
                for (const QPoint& p : probes)
                    if (!showsDimmedPattern(screen, p))
                        return false;
                return true;
            },
            5000);
        screen.save(QString::fromStdString("/tmp/mirrowen-fault-" + when + ".png"));
        EXPECT_TRUE(covered) << when << ": the overlay no longer covers its display";
        for (const QPoint& p : probes)
            EXPECT_TRUE(showsDimmedPattern(screen, p))
                << when << ": at " << p.x() << "," << p.y() << " the screen shows "
                << screen.pixelColor(p).name().toStdString();
        EXPECT_EQ(session->visibleWindows("MirrowenShot").size(), 1u) << when;
    }

    /// A selection dragged and taken with Return: the capture ends well with those pixels.
    void expectRegionCaptured(BackgroundProcess& capture)
    {
        drag(300, 200, 700, 450);
        session->xdotool({"key", "Return"});
        const ProcessResult r = finish(capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expectPatternRegion(QImage(QString::fromStdString(outPath())), 300, 200, 400, 250);
        EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty()) << "an overlay window stayed";
    }

    /// The name on the window manager's check window (EWMH), empty without one.
    static std::string windowManagerName()
    {
        const std::string check = session->tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out;
        const size_t id = check.find("window id # ");
        if (id == std::string::npos)
            return "";
        const std::string window = check.substr(id + 12, check.find('\n', id) - id - 12);
        const std::string name = session->tool("xprop", {"-id", window, "-notype", "_NET_WM_NAME"}).out;
        const size_t open = name.find('"');
        return open == std::string::npos ? "" : name.substr(open + 1, name.rfind('"') - open - 1);
    }

    static bool compositing()
    {
        X11WindowServer windows(session->display());
        return windows.compositingManagerRunning();
    }

    static std::unique_ptr<BackgroundProcess> startCompositor()
    {
        auto picom = std::make_unique<BackgroundProcess>(
            "picom", std::vector<std::string>{"--backend", "xrender", "--config", "/dev/null"},
            session->options());
        EXPECT_TRUE(XSession::waitFor(compositing, 15000)) << "picom did not start compositing";
        return picom;
    }
};

// ---- a window manager that restarts under the overlay ----

struct RestartCase {
    const char* name;
    bool replace; // openbox --replace takes over from the running one; otherwise it is killed first
};

void PrintTo(const RestartCase& c, std::ostream* out)
{
    *out << c.name;
}

/// Each case kills or replaces the session's window manager: whatever case runs next in the same
/// process gets a new session.
class WindowManagerRestartTest : public DesktopFaultsTest, public testing::WithParamInterface<RestartCase> {
protected:
    void TearDown() override { spoilSession(); }
};

TEST_P(WindowManagerRestartTest, OverlayStaysOnTopAndResponsive)
{
    const std::vector<int> running = processesNamed("openbox", session->display());
    ASSERT_EQ(running.size(), 1u) << "the session's window manager";
    PlainWindow other(session->display());
    ASSERT_TRUE(other.waitUntilDrawn(*session)) << "the plain window never showed";
    auto capture = startCapture();
    expectOverlayCovers(other, "before-restart");

    if (!GetParam().replace) {
        ::kill(running.front(), SIGKILL);
        ASSERT_TRUE(XSession::waitFor([&] { return processGone(running.front()); }, 5000));
        // The server hands the dead manager's windows back to the root, on top of the stack.
        expectOverlayCovers(other, "without-window-manager");
    }
    BackgroundProcess restarted(
        "openbox", GetParam().replace ? std::vector<std::string>{"--replace"} : std::vector<std::string>{},
        session->options());
    // The old one is gone and the new one announces itself on its check window.
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            return processesNamed("openbox", session->display()) == std::vector<int>{restarted.pid()} &&
                   windowManagerName() == "Openbox";
        },
        15000))
        << "the new window manager did not take over";
    std::this_thread::sleep_for(500ms); // the new one takes over the existing windows
    ASSERT_TRUE(restarted.running()) << "the new window manager ended";

    expectOverlayCovers(other, std::string("after-restart-") + GetParam().name);
    expectRegionCaptured(*capture);
}

INSTANTIATE_TEST_SUITE_P(DesktopFaults, WindowManagerRestartTest,
                         testing::Values(RestartCase{"KilledAndStartedAgain", false},
                                         RestartCase{"Replaced", true}),
                         [](const testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

// ---- a compositing manager that starts or stops under the overlay ----

struct CompositorCase {
    const char* name;
    bool runsAtStart; // picom runs when the capture starts, and stops during it; else it starts
    int stopSignal;
};

void PrintTo(const CompositorCase& c, std::ostream* out)
{
    *out << c.name;
}

class CompositorChangeTest : public DesktopFaultsTest, public testing::WithParamInterface<CompositorCase> {};

TEST_P(CompositorChangeTest, OverlayStaysResponsiveAndLeavesWindowsDrawn)
{
    const CompositorCase& change = GetParam();
    std::unique_ptr<BackgroundProcess> picom;
    if (change.runsAtStart)
        picom = startCompositor();
    PlainWindow other(session->display());
    ASSERT_TRUE(other.waitUntilDrawn(*session)) << "the plain window never showed";
    auto capture = startCapture();
    expectOverlayCovers(other, std::string("before-") + change.name);

    if (change.runsAtStart) {
        ::kill(picom->pid(), change.stopSignal);
        EXPECT_TRUE(XSession::waitFor([&] { return !picom->running(); }, 10000)) << "picom did not end";
        EXPECT_TRUE(XSession::waitFor([] { return !compositing(); }, 5000));
    } else {
        // The overlay holds the redirect of every top-level window when picom comes.
        picom = startCompositor();
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(picom->running()) << "picom could not run beside the overlay: " << picom->wait(0).err;
    }
    expectOverlayCovers(other, std::string("after-") + change.name);
    expectRegionCaptured(*capture);

    // Nothing of the overlay stays: the plain window is drawn again, by the compositing manager
    // and, once that stops, by the server.
    EXPECT_TRUE(other.waitUntilDrawn(*session)) << "the plain window is no longer drawn";
    if (picom && picom->running()) {
        picom->stop();
        EXPECT_TRUE(XSession::waitFor([] { return !compositing(); }, 5000));
        EXPECT_TRUE(other.waitUntilDrawn(*session)) << "without picom the plain window is not drawn";
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopFaults, CompositorChangeTest,
                         testing::Values(CompositorCase{"Starts", false, 0},
                                         CompositorCase{"StopsWhenAsked", true, SIGTERM},
                                         CompositorCase{"IsKilled", true, SIGKILL}),
                         [](const testing::TestParamInfo<CompositorCase>& info) { return info.param.name; });

// ---- a clipboard manager that vanishes while it takes the copy over ----

/// A clipboard manager that owns CLIPBOARD_MANAGER and fails at its one job: it ends (closes its
/// connection, which is all the server sees of a crash) when asked to save the clipboard, or as
/// soon as a copy is on the clipboard, or it answers that it saved nothing.
class FailingClipboardManager {
public:
    enum class Failure { vanishesWhenAskedToSave, vanishesOnceACopyIsOffered, refusesToSave };

    FailingClipboardManager(const std::string& display, Failure failure)
        : failure(failure), connection(xcb_connect(display.c_str(), nullptr))
    {
        xcb_connection_t* c = connection;
        if (xcb_connection_has_error(c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        manager = atom("CLIPBOARD_MANAGER");
        clipboard = atom("CLIPBOARD");
        saveTargets = atom("SAVE_TARGETS");
        xcb_set_selection_owner(c, window, manager, XCB_CURRENT_TIME);
        owning = owner(manager) == window;
        initialClipboardOwner = owner(clipboard);
        if (owning)
            thread = std::thread([this] { serve(); });
    }

    ~FailingClipboardManager()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (!vanishedFlag)
            xcb_disconnect(connection);
    }

    bool owns() const { return owning; }
    bool vanished() const { return vanishedFlag; }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    xcb_window_t owner(xcb_atom_t selection)
    {
        auto* reply = xcb_get_selection_owner_reply(connection,
                                                    xcb_get_selection_owner(connection, selection), nullptr);
        const xcb_window_t w = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return w;
    }

    void vanish()
    {
        xcb_disconnect(connection);
        vanishedFlag = true;
    }

    void serve()
    {
        while (!stopping) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const bool request = (event->response_type & 0x7f) == XCB_SELECTION_REQUEST;
                const auto asked = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                std::free(event);
                if (!request || asked.selection != manager)
                    continue;
                if (failure == Failure::vanishesWhenAskedToSave && asked.target == saveTargets)
                    return vanish();
                if (failure == Failure::refusesToSave) {
                    xcb_selection_notify_event_t answer{};
                    answer.response_type = XCB_SELECTION_NOTIFY;
                    answer.time = asked.time;
                    answer.requestor = asked.requestor;
                    answer.selection = asked.selection;
                    answer.target = asked.target;
                    answer.property = XCB_ATOM_NONE;
                    xcb_send_event(connection, 0, asked.requestor, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&answer));
                    xcb_flush(connection);
                }
            }
            if (failure == Failure::vanishesOnceACopyIsOffered && owner(clipboard) != initialClipboardOwner)
                return vanish();
            std::this_thread::sleep_for(5ms);
        }
    }

    const Failure failure;
    xcb_connection_t* connection;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE, clipboard = XCB_ATOM_NONE, saveTargets = XCB_ATOM_NONE;
    xcb_window_t initialClipboardOwner = XCB_WINDOW_NONE;
    bool owning = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> vanishedFlag{false};
    std::thread thread;
};

struct ClipboardCase {
    const char* name;
    FailingClipboardManager::Failure failure;
};

void PrintTo(const ClipboardCase& c, std::ostream* out)
{
    *out << c.name;
}

class VanishingClipboardManagerTest : public DesktopFaultsTest,
                                      public testing::WithParamInterface<ClipboardCase> {};

// The overlay runs as a host application runs it, its output read through pipes: a holder that
// inherited them would keep the read from ending.
TEST_P(VanishingClipboardManagerTest, CopyStaysPasteableAndTheOverlayEndsPromptly)
{
    FailingClipboardManager manager(session->display(), GetParam().failure);
    ASSERT_TRUE(manager.owns()) << "the stand-in clipboard manager could not own CLIPBOARD_MANAGER";

    auto options = session->options();
    options.timeoutMs = 30000;
    auto run = std::async(std::launch::async,
                          [&] { return runProcess(MIRROWEN_SHOT_BIN, captureArguments(), options); });
    waitForOverlay();
    drag(300, 200, 700, 450);
    const auto copied = std::chrono::steady_clock::now();
    session->xdotool({"key", "ctrl+c"});
    const ProcessResult r = run.get();
    const auto took = std::chrono::steady_clock::now() - copied;
    ASSERT_FALSE(r.timedOut) << "the overlay hung, or a process left behind holds its output";
    EXPECT_LT(took, 10s) << "the overlay waited for the vanished manager";
    if (GetParam().failure != FailingClipboardManager::Failure::refusesToSave) {
        EXPECT_TRUE(manager.vanished()) << "the fault was not provoked";
    }
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());

    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_EQ(r.err, "");
    QImage image;
    ASSERT_TRUE(image.loadFromData(clipboardPNG(), "PNG")) << "the copy was lost with the clipboard manager";
    expectPatternRegion(image, 300, 200, 400, 250);
}

INSTANTIATE_TEST_SUITE_P(
    DesktopFaults, VanishingClipboardManagerTest,
    testing::Values(ClipboardCase{"VanishesWhenAskedToSave",
                                  FailingClipboardManager::Failure::vanishesWhenAskedToSave},
                    ClipboardCase{"VanishesOnceACopyIsOffered",
                                  FailingClipboardManager::Failure::vanishesOnceACopyIsOffered},
                    ClipboardCase{"RefusesToSave", FailingClipboardManager::Failure::refusesToSave}),
    [](const testing::TestParamInfo<ClipboardCase>& info) { return info.param.name; });

// A pinned window's copy goes the same way when the pin is closed.
TEST_F(DesktopFaultsTest, PinnedCopyStaysPasteableWhenTheClipboardManagerVanishes)
{
    FailingClipboardManager manager(session->display(),
                                    FailingClipboardManager::Failure::vanishesWhenAskedToSave);
    ASSERT_TRUE(manager.owns());
    const QString file = outDir.filePath("pinned.png");
    ASSERT_TRUE(pattern(120, 80).save(file));
    BackgroundProcess pin(MIRROWEN_SHOT_BIN, {"--pin", file.toStdString(), "--at", "500,400", "--scale", "1"},
                          session->options());
    ASSERT_TRUE(
        XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 10000));
    std::this_thread::sleep_for(300ms);
    session->xdotool({"mousemove", "550", "440", "click", "1", "key", "ctrl+c"});
    std::this_thread::sleep_for(300ms);
    const auto closed = std::chrono::steady_clock::now();
    session->xdotool({"key", "Escape"});
    const ProcessResult r = finish(pin);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 10s) << "the pin waited for the vanished manager";
    EXPECT_TRUE(manager.vanished()) << "the fault was not provoked";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    QImage image;
    ASSERT_TRUE(image.loadFromData(clipboardPNG(), "PNG")) << "the copy was lost with the clipboard manager";
    expectPatternRegion(image, 0, 0, 120, 80);
}

} // namespace
