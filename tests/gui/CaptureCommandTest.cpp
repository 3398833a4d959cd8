// mirrowen-capture run as a desktop key binding runs it, on a real X server with two monitors:
// the frozen images, the overlay over them, what each ending prints and leaves behind, and the
// messages when it cannot even start.
#include "png/FrozenImage.h"
#include "support/CaptureFixture.h"
#include "support/ClipboardManager.h"
#include "support/DatedNames.h"
#include "support/XSession.h"
#include "x11/ClipboardHolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

/// Override-redirect windows showing pattern() from their top-left corner, on screen while the
/// object lives. Their pixels name their own position, so any shifted, swapped or lost row of a
/// frozen image shows.
class PatternWindows {
public:
    explicit PatternWindows(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr)) {}
    ~PatternWindows() { xcb_disconnect(connection); }
    PatternWindows(const PatternWindows&) = delete;
    PatternWindows& operator=(const PatternWindows&) = delete;

    void add(int x, int y, int width, int height)
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, width, height);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        const QImage image = pattern(width, height); // B, G, R, unused in memory: the server's layout
        for (int top = 0; top < height; top += 32) {
            const int rows = std::min(32, height - top);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, rows, 0, top, 0,
                          screen->root_depth, std::uint32_t(rows * image.bytesPerLine()),
                          image.constScanLine(top));
        }
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t values[] = {pixmap, 1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(width), std::uint16_t(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, window);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

private:
    xcb_connection_t* connection;
};

/// The pattern windows: one on each monitor, each taller than a strip the capture reads.
struct PatternWindow {
    int x, y, width, height;
};
constexpr PatternWindow leftWindow{100, 120, 500, 300};
constexpr PatternWindow rightWindow{2050, 150, 600, 400};

/// Whether image shows window's pattern where the window lies, for an image whose top-left
/// pixel is the screen's (originX, originY); the first mismatch as the failure.
testing::AssertionResult showsPattern(const QImage& image, const PatternWindow& window, int originX,
                                      int originY)
{
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            const QColor pixel = image.pixelColor(window.x - originX + x, window.y - originY + y);
            if (pixel != patternAt(x, y))
                return testing::AssertionFailure()
                       << "pattern pixel (" << x << ", " << y << ") is " << pixel.name().toStdString()
                       << ", not " << patternAt(x, y).name().toStdString();
        }
    return testing::AssertionSuccess();
}

/// The pid of the one child of parent; 0 when there is none.
int childOf(int parent)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')'); // the name in parentheses may hold anything
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent)
            return pid;
    }
    return 0;
}

/// The command line of the one child of parent, split at its NULs; empty when there is none.
std::vector<std::string> childCommandLine(int parent)
{
    const int child = childOf(parent);
    if (child == 0)
        return {};
    std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(cmdline, argument, '\0');)
        arguments.push_back(argument);
    return arguments;
}

/// Everything in dir, hidden entries included.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

/// The frozen-image folders in dir (a running capture also holds its lock file there).
QStringList frozenFolders(const QString& dir)
{
    return QDir(dir).entryList({"mirrowen-capture-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

constexpr const char* lockFile = "mirrowen-capture.lock";

class CaptureCommandTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options options;
        options.width = 3840;
        options.height = 1200;
        options.monitors = {"LEFT 1920/508x1080/286+0+0 screen", "RIGHT 1920/254x1200/159+1920+0 none"};
        session = new XSession(options);
        if (!session->ok())
            return;
        windows = new PatternWindows(session->display());
        for (const PatternWindow& w : {leftWindow, rightWindow})
            windows->add(w.x, w.y, w.width, w.height);
        for (const PatternWindow& w : {leftWindow, rightWindow})
            EXPECT_TRUE(session->waitForPixel(
                w.x + 300, w.y + 200, [](const QColor& c) { return c == patternAt(300, 200); }, 10000));
    }
    static void TearDownTestSuite()
    {
        delete windows;
        delete session;
        windows = nullptr;
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(session && session->ok()) << "no X session";
        ASSERT_TRUE(runtime.isValid() && home.isValid());
        session->xdotool({"mousemove", "2300", "700"}); // on the right monitor
    }

    void TearDown() override
    {
        EXPECT_TRUE(entries(runtime.path()).isEmpty())
            << "left behind: " << entries(runtime.path()).join(" ").toStdString();
        EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
    }

    std::string outPath() const { return home.filePath("out.png").toStdString(); }

    /// A private runtime directory and home, and Qt's scale factors when given.
    ProcessOptions captureOptions(const std::string& scaleFactors = "") const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        if (!scaleFactors.empty()) {
            options.env.push_back({"QT_SCREEN_SCALE_FACTORS", scaleFactors});
            std::erase(options.unset, "QT_SCREEN_SCALE_FACTORS");
        }
        return options;
    }

    /// Starts mirrowen-capture with captureOptions and waits until both overlay windows show the
    /// frozen screen.
    std::unique_ptr<BackgroundProcess> startCapture(const std::vector<std::string>& arguments,
                                                    const std::string& scaleFactors = "")
    {
        auto capture = std::make_unique<BackgroundProcess>(MIRROWEN_CAPTURE_BIN, arguments,
                                                           captureOptions(scaleFactors));
        EXPECT_TRUE(
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 2; }, 15000))
            << "the overlay never showed";
        // Painted: the frozen pattern shows dimmed where the bright one was.
        EXPECT_TRUE(session->waitForPixel(
            leftWindow.x + 255, leftWindow.y + 10, [](const QColor& c) { return c.red() < 200; }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
        return capture;
    }

    static ProcessResult finish(BackgroundProcess& capture)
    {
        const ProcessResult result = capture.wait(15000);
        EXPECT_FALSE(result.timedOut) << "mirrowen-capture did not end";
        return result;
    }

    static inline XSession* session = nullptr;
    static inline PatternWindows* windows = nullptr;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

TEST_F(CaptureCommandTest, ReturnWritesTheMonitorUnderThePointerFromFullDensityFrozenImages)
{
    struct Case {
        std::string scaleFactors;
        std::string canvas, leftShot, rightShot;
    };
    // The right monitor has 1920 × 1200 pixels either way; at scale 2 they are 960 × 600 points.
    const Case cases[] = {
        {"", "0.0,0.0,3840.0,1200.0", "0.0,0.0,1920.0,1080.0", "1920.0,0.0,1920.0,1200.0"},
        {"LEFT=1;RIGHT=2", "0.0,0.0,2880.0,1080.0", "0.0,0.0,1920.0,1080.0", "1920.0,0.0,960.0,600.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("QT_SCREEN_SCALE_FACTORS=" + c.scaleFactors);
        auto capture = startCapture({"--out", outPath()}, c.scaleFactors);

        // One private folder with one frozen image per monitor, each at the monitor's pixel size.
        const QStringList folders = frozenFolders(runtime.path());
        ASSERT_EQ(folders.size(), 1);
        const QString folder = runtime.filePath(folders.front());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(entries(folder), QStringList({"monitor-1.pam", "monitor-2.pam"}));
        const std::string left = QDir(folder).filePath("monitor-1.pam").toStdString();
        const std::string right = QDir(folder).filePath("monitor-2.pam").toStdString();
        const QImage leftImage = FrozenImage::loadFrozenImage(left).value_or(QImage());
        const QImage rightImage = FrozenImage::loadFrozenImage(right).value_or(QImage());
        ASSERT_EQ(leftImage.size(), QSize(1920, 1080));
        ASSERT_EQ(rightImage.size(), QSize(1920, 1200));
        EXPECT_TRUE(showsPattern(leftImage, leftWindow, 0, 0));
        EXPECT_TRUE(showsPattern(rightImage, rightWindow, 1920, 0));

        // The overlay is told where each image lies in canvas points, and where it learns that
        // the images are whole (it starts while they are being written).
        std::vector<std::string> expected{MIRROWEN_SHOT_BIN,
                                          "--out",
                                          outPath(),
                                          "--canvas",
                                          c.canvas,
                                          "--shot",
                                          c.leftShot + "=" + left,
                                          "--shot",
                                          c.rightShot + "=" + right,
                                          "--mode",
                                          "region",
                                          "--report",
                                          QDir(folder).filePath("ending").toStdString(),
                                          "--shots-ready-fd",
                                          "3"};
        std::vector<std::string> actual = childCommandLine(capture->pid());
        const auto canonical = [](const std::string& path) {
            return QFileInfo(QString::fromStdString(path)).canonicalFilePath().toStdString();
        };
        if (!actual.empty()) // the program beside mirrowen-capture, however the build path is written
            actual.front() = canonical(actual.front());
        expected.front() = canonical(expected.front());
        EXPECT_EQ(actual, expected);

        session->xdotool({"key", "Return"});
        const ProcessResult r = finish(*capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, outPath() + "\n");
        EXPECT_EQ(r.err, "");
        const QImage out(QString::fromStdString(outPath()));
        ASSERT_EQ(out.size(), QSize(1920, 1200));
        EXPECT_TRUE(showsPattern(out, rightWindow, 1920, 0));
        EXPECT_TRUE(entries(runtime.path()).isEmpty());
        QFile::remove(QString::fromStdString(outPath()));
    }
}

TEST_F(CaptureCommandTest, EveryEndingPassesOnTheOverlaysCodeAndLeavesNoFrozenImage)
{
    struct Case {
        const char* name;
        std::string out;
        std::function<void(BackgroundProcess&)> act;
        int code;
        const char* errorStart;
    };
    const auto press = [](const char* key) {
        return [key](BackgroundProcess&) { session->xdotool({"key", key}); };
    };
    const Case cases[] = {
        {"Escape cancels", outPath(), press("Escape"), 10, ""},
        // The overlay cannot write there: its own message reaches the user unchanged.
        {"an unwritable --out", home.filePath("missing/folder/out.png").toStdString(), press("Return"), 30,
         "MirrowenShot: "},
        // Stopping the capture stops the overlay, which counts as a cancel.
        {"SIGTERM", outPath(), [](BackgroundProcess& p) { ::kill(p.pid(), SIGTERM); }, 10, ""},
        {"SIGINT", outPath(), [](BackgroundProcess& p) { ::kill(p.pid(), SIGINT); }, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = startCapture({"--out", c.out});
        c.act(*capture);
        const ProcessResult r = finish(*capture);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.errorStart[0] == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(r.err.starts_with(c.errorStart)) << r.err;
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.out)));
        EXPECT_TRUE(entries(runtime.path()).isEmpty()) << entries(runtime.path()).join(" ").toStdString();
        EXPECT_TRUE(XSession::waitFor([] { return session->visibleWindows("MirrowenShot").empty(); }, 5000));
    }
}

// The capture starts the overlay before it has written the frozen images; when it gives up
// instead (its own failure, or a stop), the overlay learns it from the descriptor closing without
// the ready byte: it ends with the cancel code at once, prints nothing, and never shows a window,
// however long it had waited. The missing files are never read.
TEST_F(CaptureCommandTest, AnOverlayWhoseCaptureGaveUpEndsQuietlyWithoutAWindow)
{
    const std::string missing = home.filePath("never-written.pam").toStdString();
    struct Case {
        const char* name;
        const char* command; // the overlay's descriptor 3 as the shell sets it up
    };
    const Case cases[] = {
        {"closed before the overlay reads", "exec \"$0\" \"$@\" 3</dev/null"},
        // A pipe whose writer ends after 300 ms without writing.
        {"closed while the overlay waits", "sleep 0.3 | exec \"$0\" \"$@\" 3<&0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = c.command;
        ProcessOptions options = captureOptions();
        options.timeoutMs = 15000;
        const ProcessResult r =
            runProcess("/bin/sh",
                       {"-c", command, MIRROWEN_SHOT_BIN, "--out", outPath(), "--canvas", "0,0,3840,1200",
                        "--shot", "0,0,1920,1080=" + missing, "--shots-ready-fd", "3"},
                       options);
        EXPECT_EQ(r.exitCode, 10);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
        EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
    }
}

TEST_F(CaptureCommandTest, AWaylandSessionWhoseScreensCannotBeCopiedIsCapturedThroughXWayland)
{
    // No compositor answers at WAYLAND_DISPLAY (as good as one that lets no client copy its
    // outputs): the capture photographs the X display, and its overlay runs there too.
    ProcessOptions options = captureOptions();
    options.env.push_back({"MIRROWEN_DESKTOP", "wayland"});
    options.env.push_back({"WAYLAND_DISPLAY", "/nonexistent/wayland-0"});
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", outPath()}, options);
    EXPECT_TRUE(XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 2; }, 15000))
        << "the overlay never showed on the X display";
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
    session->xdotool({"key", "Escape"});
    const ProcessResult r = finish(capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_TRUE(entries(runtime.path()).isEmpty());
}

TEST_F(CaptureCommandTest, WithoutOutTheCaptureGoesToANewDatedFileInPictures)
{
    // The names of the next seconds are taken already: the capture must not replace them.
    const QString pictures = home.filePath("Pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(takeDatedNames(pictures, 30));

    auto capture = startCapture({"--mode", "screen"}); // the pointer's monitor, the right one, chosen
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("-2.png\n")) << r.out;
    const QString written = QString::fromStdString(r.out.substr(0, r.out.size() - 1));
    EXPECT_EQ(QFileInfo(written).absolutePath(), pictures);
    EXPECT_TRUE(QFileInfo(written).fileName().startsWith("Mirrowen-截图-"));
    EXPECT_EQ(QImage(written).size(), QSize(1920, 1200));
    EXPECT_TRUE(showsPattern(QImage(written), rightWindow, 1920, 0));
    for (const QFileInfo& other : QDir(pictures).entryInfoList(QDir::Files)) {
        if (other.absoluteFilePath() != written) {
            EXPECT_EQ(other.size(), 0) << other.fileName().toStdString();
        }
    }
}

TEST_F(CaptureCommandTest, TheSettingsFileChoosesTheFolderNameAndCopyAndOutStillWins)
{
    const QString config = home.filePath("config/mirrowen/capture.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(config).absolutePath()));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "# where my captures go\n\nsave-folder = ~/Shots\nfile-name=grab-%Y\ncolour=red\ncopy=true\n"
            "ocr-languages=klingon\n");
    }
    // The name is taken: the overlay still takes the first free one beside it.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const QString shots = home.filePath("Shots");
    const QString taken = shots + "/grab-" + QString::number(local.tm_year + 1900) + ".png";
    ASSERT_TRUE(QDir().mkpath(shots));
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A model that is not installed: its line, and the capture goes on with the default.
    const std::string problem = "mirrowen-capture: " + config.toStdString() +
                                ":5: 不认识的设置 colour，已忽略\n" +
                                "mirrowen-capture: " + config.toStdString() +
                                ":7: 没有识字模型 klingon（/usr/share/tesseract-ocr/5/tessdata "
                                "里没有，可能要装它的软件包），用默认的 HanS\n";

    auto capture = startCapture({"--mode", "screen"});
    session->xdotool({"key", "Return"});
    ProcessResult r = finish(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, problem);
    const QString written = taken.chopped(4) + "-2.png";
    EXPECT_EQ(r.out, written.toStdString() + "\n");
    EXPECT_TRUE(showsPattern(QImage(written), rightWindow, 1920, 0));
    EXPECT_EQ(QFileInfo(taken).size(), 0);
    // copy=true: the file the overlay chose is on the clipboard too, after we have exited.
    const auto clipboard = [] {
        return runProcess("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, session->options())
            .out;
    };
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    EXPECT_FALSE(contents(written).empty());
    EXPECT_TRUE(clipboard() == contents(written)) << "the clipboard does not hold the capture";
    EXPECT_FALSE(QDir(home.filePath("Pictures")).exists());

    capture = startCapture({"--out", outPath(), "--mode", "screen"});
    session->xdotool({"key", "Return"});
    r = finish(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, outPath() + "\n");
    EXPECT_EQ(QDir(shots).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(clipboard() == contents(QString::fromStdString(outPath()))) << "not the --out file";
}

// With a clipboard manager the copy of copy=true moves to it as mirrowen-capture exits.
TEST_F(CaptureCommandTest, ACopyOfAFinishedCaptureIsHandedToARunningClipboardManager)
{
    if (!clipboardManagerInstalled())
        GTEST_SKIP() << "xfsettingsd or dbus-run-session is not installed";
    const auto manager = startClipboardManager(*session);
    ASSERT_TRUE(manager) << "no clipboard manager";
    const QString config = home.filePath("config/mirrowen/capture.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(config).absolutePath()));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("copy=true\n");
    }

    auto capture = startCapture({"--out", outPath(), "--mode", "screen"});
    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*capture);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // No holder of ours: the manager keeps the copy (a holder from an earlier case ends as the
    // clipboard is taken from it).
    const auto holders = [] {
        return processesOnDisplay(session->display(), [](const std::string& commandLine) {
            return commandLine.starts_with("/usr/bin/xclip");
        });
    };
    EXPECT_TRUE(XSession::waitFor([&] { return holders().empty(); }, 5000));
    QFile written(QString::fromStdString(outPath()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const ProcessResult pasted =
        runProcess("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, session->options());
    EXPECT_TRUE(pasted.out == written.readAll().toStdString()) << "the manager did not keep the copy";
}

TEST_F(CaptureCommandTest, TheNextCaptureRemovesTheFolderOfAKilledOneAndKeepsALiveOnesFolder)
{
    auto killed = startCapture({"--out", outPath()});
    const QStringList leftover = frozenFolders(runtime.path());
    ASSERT_EQ(leftover.size(), 1);
    const int overlay = childOf(killed->pid());
    ASSERT_NE(overlay, 0);
    // While it waits for its overlay, the capture holds its folder: nobody else can lock it.
    const int probe = ::open(QFile::encodeName(runtime.filePath(leftover.front())).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
    ::kill(killed->pid(), SIGKILL); // no clean-up of its own
    EXPECT_EQ(killed->wait(5000).signal, SIGKILL);
    // Its overlay outlives it, adopted elsewhere, its images read long ago; the user would close it.
    EXPECT_FALSE(processGone(overlay));
    ::kill(overlay, SIGKILL);
    EXPECT_TRUE(XSession::waitFor([] { return session->visibleWindows("MirrowenShot").empty(); }, 5000));
    ASSERT_EQ(entries(runtime.path()), QStringList(leftover) << lockFile);

    // A capture still running holds its folder the same way.
    const QString live = runtime.filePath("mirrowen-capture-running");
    ASSERT_TRUE(QDir().mkdir(live));
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto next = startCapture({"--out", outPath()});
    const QStringList during = frozenFolders(runtime.path());
    EXPECT_FALSE(during.contains(leftover.front())) << during.join(" ").toStdString();
    EXPECT_TRUE(during.contains("mirrowen-capture-running"));
    EXPECT_EQ(during.size(), 2) << "the next capture's own folder";
    session->xdotool({"key", "Escape"});
    EXPECT_EQ(finish(*next).exitCode, 10);
    EXPECT_EQ(entries(runtime.path()), QStringList{"mirrowen-capture-running"});
    ::close(held);
    QDir(live).removeRecursively();
}

TEST_F(CaptureCommandTest, OneCaptureAtATimeAndAKilledOneBlocksNothing)
{
    auto first = startCapture({"--out", outPath()});
    // A second key press while the overlay is up: refused at once, the overlay left alone.
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult second = runProcess(MIRROWEN_CAPTURE_BIN, {"--out", outPath()}, captureOptions());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(second.exitCode, 50);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "mirrowen-capture: 另一个截图正在进行\n");
    EXPECT_EQ(frozenFolders(runtime.path()).size(), 1);
    EXPECT_EQ(session->visibleWindows("MirrowenShot").size(), 2u);

    session->xdotool({"key", "Return"});
    const ProcessResult r = finish(*first);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, outPath() + "\n");
    EXPECT_EQ(QImage(QString::fromStdString(outPath())).size(), QSize(1920, 1200));
    EXPECT_TRUE(entries(runtime.path()).isEmpty()) << "the lock file goes with its holder";

    // A holder killed without any clean-up leaves its lock file, but the kernel let go of the lock.
    auto killed = startCapture({"--out", outPath()});
    const int overlay = childOf(killed->pid());
    ::kill(killed->pid(), SIGKILL);
    EXPECT_EQ(killed->wait(5000).signal, SIGKILL);
    if (overlay != 0)
        ::kill(overlay, SIGKILL);
    EXPECT_TRUE(XSession::waitFor([] { return session->visibleWindows("MirrowenShot").empty(); }, 5000));
    EXPECT_TRUE(entries(runtime.path()).contains(lockFile));
    auto next = startCapture({"--out", outPath()});
    session->xdotool({"key", "Escape"});
    EXPECT_EQ(finish(*next).exitCode, 10);
    EXPECT_TRUE(entries(runtime.path()).isEmpty()) << entries(runtime.path()).join(" ").toStdString();
}

TEST_F(CaptureCommandTest, ADelayedCapturePhotographsLaterHoldsTheLockAndAStopCancelsIt)
{
    // Root-window pixels away from the pattern windows, one on each monitor.
    const auto rootColour = [](const char* colour) {
        EXPECT_EQ(runProcess("xsetroot", {"-solid", colour}, session->options()).exitCode, 0);
    };
    const QColor before(0x10, 0x20, 0x30);
    const QColor after(0xc0, 0x40, 0x80);
    rootColour("#102030");
    ASSERT_TRUE(session->waitForPixel(
        1000, 800, [&](const QColor& c) { return c == before; }, 5000));

    const auto started = std::chrono::steady_clock::now();
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--delay", "2", "--out", outPath()}, captureOptions());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(frozenFolders(runtime.path()).isEmpty()) << "photographed before the delay was over";
    rootColour("#c04080");
    ASSERT_TRUE(XSession::waitFor([&] { return frozenFolders(runtime.path()).size() == 1; }, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_TRUE(
        XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 2; }, 15000));
    // The frozen monitors show the colour set after the start, on both monitors.
    const QString folder = runtime.filePath(frozenFolders(runtime.path()).front());
    const auto frozen = [&](const char* name) {
        return FrozenImage::loadFrozenImage((folder + name).toStdString()).value_or(QImage());
    };
    EXPECT_EQ(frozen("/monitor-1.pam").pixelColor(1000, 800), after);
    EXPECT_EQ(frozen("/monitor-2.pam").pixelColor(3000 - 1920, 1000), after);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
    session->xdotool({"key", "Escape"});
    EXPECT_EQ(finish(capture).exitCode, 10);
    rootColour("#000000");

    // Waiting counts as running: a second capture is refused; a stop ends the wait at once.
    BackgroundProcess waiting(MIRROWEN_CAPTURE_BIN, {"--delay", "30", "--out", outPath()}, captureOptions());
    ASSERT_TRUE(XSession::waitFor([&] { return entries(runtime.path()).contains(lockFile); }, 5000));
    const ProcessResult second = runProcess(MIRROWEN_CAPTURE_BIN, {"--out", outPath()}, captureOptions());
    EXPECT_EQ(second.exitCode, 50);
    EXPECT_EQ(second.err, "mirrowen-capture: 另一个截图正在进行\n");
    const auto stopped = std::chrono::steady_clock::now();
    ::kill(waiting.pid(), SIGTERM);
    const ProcessResult r = waiting.wait(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
}

/// The runs that end before any X server is needed.
TEST(CaptureCommandLineTest, RefusalsSayWhyOnOneLineWithExit30)
{
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const std::string lonely = alone.filePath("mirrowen-capture").toStdString();
    ASSERT_TRUE(QFile::copy(MIRROWEN_CAPTURE_BIN, QString::fromStdString(lonely)));

    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> env;
        std::string message;
        bool usage;
    };
    const std::vector<std::pair<std::string, std::string>> noDisplay{{"DISPLAY", ""}};
    const Case cases[] = {
        {MIRROWEN_CAPTURE_BIN,
         {"--mode", "Region"},
         {},
         "--mode 只认 region / window / screen，收到: Region",
         true},
        {MIRROWEN_CAPTURE_BIN, {"--mode"}, {}, "--mode 只认 region / window / screen，收到: ", true},
        {MIRROWEN_CAPTURE_BIN, {"--out"}, {}, "--out 缺值", true},
        {MIRROWEN_CAPTURE_BIN, {"--delay", "61"}, {}, "--delay 要 0 到 60 之间的秒数，收到: 61", true},
        {MIRROWEN_CAPTURE_BIN, {"--out="}, {}, "--out 缺值", true},
        {MIRROWEN_CAPTURE_BIN, {"--canvas", "0,0,1,1"}, {}, "无法识别的开关: --canvas", true},
        {MIRROWEN_CAPTURE_BIN, {"shot.png"}, {}, "无法识别的参数: shot.png", true},
        {MIRROWEN_CAPTURE_BIN, {}, noDisplay, "连不上显示服务器（DISPLAY=）", false},
        // A Wayland session whose compositor is gone, and no X display to fall back on.
        {MIRROWEN_CAPTURE_BIN,
         {},
         {{"DISPLAY", ""}, {"MIRROWEN_DESKTOP", "wayland"}, {"WAYLAND_DISPLAY", "/nonexistent/wayland-0"}},
         "连不上 Wayland 合成器（WAYLAND_DISPLAY=/nonexistent/wayland-0）",
         false},
        // Alone in a folder and not on PATH: the overlay program cannot be found.
        {lonely, {}, {{"PATH", "/nonexistent"}}, "找不到 MirrowenShot（应在本程序旁边或 PATH 里）", false},
    };
    const ProcessResult help = runProcess(MIRROWEN_CAPTURE_BIN, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with(
        "用法:\n  mirrowen-capture [--out <png>] [--mode region|window|screen] [--delay <秒>] [--ocr]\n"))
        << help.out;
    EXPECT_EQ(help.err, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProcessOptions options;
        options.env = c.env;
        const ProcessResult r = runProcess(c.program, c.arguments, options);
        EXPECT_EQ(r.exitCode, 30);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mirrowen-capture: " + c.message + "\n" + (c.usage ? help.out : ""));
    }
}

} // namespace
