// Copy, save and pin on a real X server, driven with xdotool as a person would: what is left
// on the clipboard, on disk and on screen after the overlay has gone.
#include "support/CaptureFixture.h"
#include "support/ClipboardManager.h"
#include "support/FileBytes.h"
#include "support/WindowGeometry.h"
#include "x11/ClipboardHolder.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

namespace {

/// Live processes running exactly these arguments on this display.
std::vector<int> processesRunning(const std::vector<std::string>& arguments, const std::string& display)
{
    std::string wanted;
    for (const std::string& argument : arguments)
        wanted += argument + '\0';
    return processesOnDisplay(display, [&](const std::string& commandLine) { return commandLine == wanted; });
}

const std::vector<std::string> holderArguments{"/usr/bin/xclip", "-selection", "clipboard", "-t",
                                               "image/png",      "-i"};

class OutputActionsTest : public CaptureFixture {
protected:
};

// The overlay runs as a host application would run it, its output read through pipes: a holder
// that inherited them would keep the read from ending.
TEST_F(OutputActionsTest, CopySurvivesTheOverlayWithoutAClipboardManager)
{
    ASSERT_TRUE(processesRunning(holderArguments, session->display()).empty());
    auto options = session->options();
    options.timeoutMs = 30000;
    auto run = std::async(std::launch::async,
                          [&] { return runProcess(MIRROWEN_SHOT_BIN, captureArguments(), options); });
    waitForOverlay();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "ctrl+c"});
    const ProcessResult r = run.get();
    ASSERT_FALSE(r.timedOut) << "a process left behind still holds the overlay's output";
    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());

    // Exactly one item, a PNG, identical to what Return would have written.
    const std::string targets =
        session->tool("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}).out;
    EXPECT_EQ(targets, "TARGETS\nimage/png\n");
    const QByteArray copied = clipboardPNG();
    QImage image;
    ASSERT_TRUE(image.loadFromData(copied, "PNG")) << "no PNG on the clipboard after the overlay ended";
    expectPatternRegion(image, 300, 200, 400, 250);

    auto done = startCapture();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "Return"});
    EXPECT_EQ(finish(*done).exitCode, 0);
    EXPECT_EQ(QByteArray::fromStdString(readFile(outPath())), copied);

    // Another program takes the clipboard: the holder lets go and ends.
    const std::vector<int> holders = processesRunning(holderArguments, session->display());
    ASSERT_EQ(holders.size(), 1u);
    session->tool("sh", {"-c", "printf other | xclip -selection clipboard -i >/dev/null 2>&1"});
    EXPECT_TRUE(XSession::waitFor([&] { return processGone(holders.front()); }, 5000))
        << "the holder outlived its copy";
    EXPECT_EQ(session->tool("xclip", {"-selection", "clipboard", "-o"}).out, "other");
}

TEST_F(OutputActionsTest, ASecondCopyReplacesTheFirstHolder)
{
    for (int round = 0; round < 2; ++round) {
        auto capture = startCapture();
        drag(100 + round * 50, 100, 300, 260);
        session->xdotool({"key", "ctrl+c"});
        EXPECT_EQ(finish(*capture).exitCode, 40);
        QImage image;
        ASSERT_TRUE(image.loadFromData(clipboardPNG(), "PNG"));
        expectPatternRegion(image, 100 + round * 50, 100, 200 - round * 50, 160);
    }
    EXPECT_TRUE(XSession::waitFor(
        [&] { return processesRunning(holderArguments, session->display()).size() == 1; }, 5000))
        << "each copy should leave exactly one holder";
}

/// Waits for the save dialog (Qt titles it "Save As") and returns its window.
std::string waitForSaveDialog(XSession& session)
{
    std::string dialog;
    XSession::waitFor(
        [&] {
            const std::string found =
                session.tool("xdotool", {"search", "--onlyvisible", "--name", "Save"}).out;
            dialog = found.substr(0, found.find('\n'));
            return !dialog.empty();
        },
        10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // focus and the name field
    return dialog;
}

TEST_F(OutputActionsTest, SaveDialogWritesTheChosenFileAndEnds)
{
    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "ctrl+s"});
    ASSERT_NE(waitForSaveDialog(*session), "") << "no save dialog";
    const std::string chosen = outDir.filePath("chosen.png").toStdString();
    session->xdotool({"key", "ctrl+a"});
    session->xdotool({"type", "--delay", "20", chosen});
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath()))) << "save writes nothing to --out";
    QImage saved(QString::fromStdString(chosen));
    expectPatternRegion(saved, 300, 200, 400, 250);
}

TEST_F(OutputActionsTest, CancelledSaveDialogBringsTheOverlayBackWithItsSelection)
{
    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "ctrl+s"});
    ASSERT_NE(waitForSaveDialog(*session), "") << "no save dialog";
    session->xdotool({"key", "Escape"});
    EXPECT_TRUE(XSession::waitFor(
        [&] {
            return session->visibleWindows("MirrowenShot").size() == 1 &&
                   session->tool("xdotool", {"search", "--onlyvisible", "--name", "Save"}).out.empty();
        },
        10000))
        << "the overlay did not come back";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectPatternRegion(QImage(QString::fromStdString(outPath())), 300, 200, 400, 250);
}

// The dialog opens in the pictures folder the first time and then where the last save went,
// the next capture included; a typed name that does not end in .png gets it.
TEST_F(OutputActionsTest, SaveDialogStartsInPicturesThenTheLastFolderAndNamesEndInPng)
{
    const std::string pictures = outDir.filePath("Bilder").toStdString();
    const std::string elsewhere = outDir.filePath("elsewhere").toStdString();
    std::filesystem::create_directories(pictures);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(configDir());
    // The desktop's own record of where pictures go.
    std::ofstream(configDir() + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures << "\"\n";

    struct Save {
        const char* typed;
        std::string written;
    };
    const Save saves[] = {
        {"first.v2", pictures + "/first.v2.png"}, // a suffix of its own, still not .png
        {nullptr, elsewhere + "/second.png"},     // typed as a whole path, below
        {"third", elsewhere + "/third.png"},      // where the last save went
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.written);
        auto capture = startCapture();
        drag(300, 200, 700, 450);
        session->xdotool({"key", "ctrl+s"});
        ASSERT_NE(waitForSaveDialog(*session), "") << "no save dialog";
        session->xdotool({"key", "ctrl+a"});
        session->xdotool({"type", "--delay", "20", save.typed ? save.typed : elsewhere + "/second"});
        session->xdotool({"key", "Return"});
        const ProcessResult r = finish(*capture);
        EXPECT_EQ(r.exitCode, 40) << r.err;
        EXPECT_EQ(r.err, "");
        expectPatternRegion(QImage(QString::fromStdString(save.written), "PNG"), 300, 200, 400, 250);
    }
    EXPECT_FALSE(std::filesystem::exists(pictures + "/first.v2")) << "only the name with .png";
}

int pidOf(XSession& session, const std::string& window)
{
    return std::atoi(session.tool("xdotool", {"getwindowpid", window}).out.c_str());
}

TEST_F(OutputActionsTest, PinnedWindowShowsTheRegionWhereItWasFollowsADragAndCopies)
{
    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "p"});
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> windows;
    ASSERT_TRUE(XSession::waitFor(
        [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == 1; }, 10000))
        << "no pinned window";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string pinned = windows.front();
    EXPECT_EQ(geometryOf(*session, pinned), (WindowGeometry{300, 200, 400, 250}));
    const QImage screen = session->screenshot();
    for (const QPoint p : {QPoint(300, 200), QPoint(699, 449), QPoint(450, 300)})
        EXPECT_EQ(screen.pixelColor(p), patternAt(p.x(), p.y())) << p.x() << "," << p.y();

    session->xdotool({"mousemove", "400", "300", "mousedown", "1"});
    session->xdotool({"mousemove", "450", "330"});
    session->xdotool({"mousemove", "500", "360"});
    session->xdotool({"mouseup", "1"});
    EXPECT_TRUE(XSession::waitFor(
        [&] {
            return geometryOf(*session, pinned) == WindowGeometry{400, 260, 400, 250};
        },
        5000))
        << geometryOf(*session, pinned);

    const int pid = pidOf(*session, pinned);
    ASSERT_GT(pid, 0);
    session->xdotool({"key", "ctrl+c"});
    session->xdotool({"key", "ctrl+Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(processGone(pid)) << "Control-Escape is no close";
    session->xdotool({"key", "Escape"});
    EXPECT_TRUE(XSession::waitFor([&] { return processGone(pid); }, 5000)) << "Escape did not close the pin";
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());

    // Its copy outlives the pinned window.
    QImage copied;
    ASSERT_TRUE(copied.loadFromData(clipboardPNG(), "PNG")) << "the pin's copy died with it";
    expectPatternRegion(copied, 300, 200, 400, 250);
}

TEST_F(OutputActionsTest, TwoPinsCloseIndependently)
{
    std::vector<std::string> pins;
    for (const auto& [x0, y0] : {std::pair{100, 100}, std::pair{900, 500}}) {
        auto capture = startCapture();
        drag(x0, y0, x0 + 200, y0 + 150);
        session->xdotool({"key", "p"});
        EXPECT_EQ(finish(*capture).exitCode, 40);
        std::vector<std::string> windows;
        ASSERT_TRUE(XSession::waitFor(
            [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == pins.size() + 1; },
            10000));
        for (const std::string& w : windows)
            if (std::find(pins.begin(), pins.end(), w) == pins.end())
                pins.push_back(w);
    }
    ASSERT_EQ(pins.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int first = pidOf(*session, pins[0]);
    const int second = pidOf(*session, pins[1]);
    ASSERT_NE(first, second);

    session->xdotool({"mousemove", "150", "150", "click", "3"}); // a right press closes the first
    EXPECT_TRUE(XSession::waitFor([&] { return processGone(first); }, 5000));
    EXPECT_FALSE(processGone(second));
    EXPECT_EQ(session->visibleWindows("MirrowenShot"), std::vector<std::string>{pins[1]});

    session->xdotool({"mousemove", "1000", "550", "click", "1", "key", "Escape"});
    EXPECT_TRUE(XSession::waitFor([&] { return processGone(second); }, 5000));
}

TEST_F(OutputActionsTest, PinnedWindowSavesThroughTheDialogAndStaysOpen)
{
    const std::string file = outDir.filePath("pinned.png").toStdString();
    pattern(120, 80).save(QString::fromStdString(file));
    BackgroundProcess pin(MIRROWEN_SHOT_BIN, {"--pin", file, "--at", "500,400", "--scale", "1"},
                          captureOptions());
    std::vector<std::string> windows;
    ASSERT_TRUE(XSession::waitFor(
        [&] { return (windows = session->visibleWindows("MirrowenShot")).size() == 1; }, 10000));
    EXPECT_EQ(geometryOf(*session, windows.front()), (WindowGeometry{500, 400, 120, 80}));
    session->xdotool({"mousemove", "550", "440", "click", "1", "key", "ctrl+s"});
    ASSERT_NE(waitForSaveDialog(*session), "") << "no save dialog";
    const std::string chosen = outDir.filePath("from-pin.png").toStdString();
    session->xdotool({"key", "ctrl+a"});
    session->xdotool({"type", "--delay", "20", chosen});
    session->xdotool({"key", "Return"});
    EXPECT_TRUE(XSession::waitFor([&] { return QFile::exists(QString::fromStdString(chosen)); }, 5000));
    EXPECT_EQ(readFile(chosen), readFile(file)) << "the pinned file's bytes, unchanged";
    EXPECT_TRUE(pin.running()) << "saving does not close the pin";
    session->xdotool({"mousemove", "550", "440", "click", "3"});
    const ProcessResult r = finish(pin);
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(OutputActionsTest, PinModeRefusesAFileThatIsNoImage)
{
    const std::string path = outDir.filePath("not-an-image.png").toStdString();
    std::ofstream(path) << "this is text";
    auto options = session->options();
    options.timeoutMs = 15000;
    const ProcessResult r =
        runProcess(MIRROWEN_SHOT_BIN, {"--pin", path, "--at", "10,10", "--scale", "1"}, options);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "pin: cannot read " + path + "\n");
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
}

// A clipboard manager takes the copy over as the overlay exits; no holder of ours is needed.
TEST_F(OutputActionsTest, CopyIsHandedToARunningClipboardManager)
{
    if (!clipboardManagerInstalled())
        GTEST_SKIP() << "xfsettingsd or dbus-run-session is not installed";
    const auto manager = startClipboardManager(*session);
    ASSERT_TRUE(manager) << "no clipboard manager";

    auto capture = startCapture();
    drag(300, 200, 700, 450);
    session->xdotool({"key", "ctrl+c"});
    EXPECT_EQ(finish(*capture).exitCode, 40);
    EXPECT_TRUE(processesRunning(holderArguments, session->display()).empty());
    QImage image;
    ASSERT_TRUE(image.loadFromData(clipboardPNG(), "PNG")) << "the manager did not keep the copy";
    expectPatternRegion(image, 300, 200, 400, 250);
}

} // namespace
