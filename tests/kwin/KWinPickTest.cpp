// Window picking on a real headless KWin, a 1× and a 2× output side by side: on each, a window
// and, activated after it, a window of another colour covering its lower right part. The
// capture (mirrowen-capture and the overlay, each allowed KWin's screenshot interface by the
// desktop entries the build writes) highlights the covered window under the pointer, a click
// picks it, and Return exports the window as it looked before it was covered, pixel for pixel,
// its covered part taken from KWin. The script that asked KWin for the windows is gone however
// the capture ended; where the bus refuses KWin's scripting, a click picks the monitor instead.
#include "support/KWinSession.h"
#include "support/Pixels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr const char* listScript = "mirrowen-windows";

std::string besideCapture(const char* name)
{
    return (std::filesystem::path(MIRROWEN_CAPTURE_BIN).parent_path() / name).string();
}

/// One window pair: the back one and the front one covering its lower right part, both on the
/// output of the given index.
struct Pair {
    size_t output;
    KWinSession::Window back;
    KWinSession::Window front;
    QColor backColour;
    QColor frontColour;
};

const std::vector<Pair>& pairs()
{
    static const std::vector<Pair> all{
        {0,
         {"Back", QRect(100, 400, 400, 300)},
         {"Front", QRect(350, 550, 300, 200)},
         QColor("#c04020"),
         QColor("#2060a0")},
        {1,
         {"BackDense", QRect(1340, 100, 300, 200)},
         {"FrontDense", QRect(1540, 200, 200, 150)},
         QColor("#30a050"),
         QColor("#a08030")},
    };
    return all;
}

/// A frame-coloured pixel of the hover highlight.
bool highlightFrame(const QColor& c)
{
    return c.blue() > 230 && c.green() > 140 && c.green() < 210 && c.red() < 120;
}

/// The overlay the capture started, by its parent; -1 when none shows within 5 s.
int overlayOf(int capture)
{
    std::vector<int> found;
    KWinSession::waitFor(
        [&] {
            found = processesWhere([&](const std::string& folder) {
                std::ifstream stat(folder + "/stat");
                std::string pid, name, state;
                int parent = 0;
                stat >> pid >> name >> state >> parent;
                return parent == capture && name == "(MirrowenShot)";
            });
            return !found.empty();
        },
        5000);
    return found.empty() ? -1 : found.front();
}

class KWinPickTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!KWinSession::available())
            return;
        KWinSession::Options options;
        options.scales = {1, 2};
        options.desktopEntries = {besideCapture("mirrowen-capture.desktop"),
                                  besideCapture("mirrowen-shot.desktop")};
        for (const Pair& pair : pairs()) {
            options.windows.push_back(pair.back);
            options.windows.push_back(pair.front);
        }
        session = new KWinSession(options);
        if (!session->ok())
            return;
        for (const Pair& pair : pairs()) {
            // The back windows alone first: what the exports must equal.
            windows.push_back(session->showWindow(pair.back.title, pair.backColour));
            if (!windows.back())
                return;
            const QRect place = session->outputRect(pair.output);
            const int scale = pair.output == 0 ? 1 : 2;
            const QRect r = pair.back.rect.translated(-place.topLeft());
            uncovered.push_back(session->screenshot(KWinSession::outputName(pair.output))
                                    .copy(QRect(r.topLeft() * scale, r.size() * scale)));
        }
        for (const Pair& pair : pairs()) {
            windows.push_back(session->showWindow(pair.front.title, pair.frontColour));
            if (!windows.back())
                return;
        }
        ready = true;
    }

    static void TearDownTestSuite()
    {
        windows.clear();
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        if (!KWinSession::available())
            GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
        ASSERT_TRUE(session && session->ok()) << (session ? session->failure() : "");
        ASSERT_TRUE(ready) << "the windows never showed: " << session->failure();
        ASSERT_TRUE(runtime.isValid() && home.isValid());
    }

    ProcessOptions captureOptions() const
    {
        ProcessOptions options = session->options();
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        options.env.push_back({"HOME", home.path().toStdString()});
        options.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        options.env.push_back({"MIRROWEN_PICKCHECK", "1"});
        return options;
    }

    std::string out() const { return home.filePath("out.png").toStdString(); }

    /// The capture, once its overlay covers the front window of the first pair (dimmed).
    std::unique_ptr<BackgroundProcess> startCapture()
    {
        // Over no window: nothing is highlighted where the overlay is looked for.
        EXPECT_TRUE(session->pointerMove(10, 10));
        auto capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_CAPTURE_BIN, std::vector<std::string>{"--out", out()}, captureOptions());
        const Pair& pair = pairs().front();
        const QPoint probe = pair.front.rect.topRight() + QPoint(-10, 10);
        bool ended = false;
        const bool covered = KWinSession::waitFor(
            [&] {
                ended = !capture->running();
                return ended ||
                       Pixels::close(session->screenshot(KWinSession::outputName(0)).pixelColor(probe),
                                     Pixels::dimmed(pair.frontColour));
            },
            15000);
        EXPECT_TRUE(covered && !ended) << (ended ? "the capture ended: " + capture->wait(0).err
                                                 : std::string("the overlay never showed"));
        return capture;
    }

    /// What the overlay shows on an output now (device pixels).
    QImage shown(size_t output) const { return session->screenshot(KWinSession::outputName(output)); }

    static KWinSession* session;
    static std::vector<std::unique_ptr<BackgroundProcess>> windows;
    static std::vector<QImage> uncovered;
    static bool ready;
    QTemporaryDir runtime;
    QTemporaryDir home;
};

KWinSession* KWinPickTest::session = nullptr;
std::vector<std::unique_ptr<BackgroundProcess>> KWinPickTest::windows;
std::vector<QImage> KWinPickTest::uncovered;
bool KWinPickTest::ready = false;

TEST_F(KWinPickTest, ACoveredWindowIsHighlightedPickedAndExportedWhole)
{
    for (size_t i = 0; i < pairs().size(); ++i) {
        const Pair& pair = pairs()[i];
        SCOPED_TRACE(pair.back.title);
        const int scale = pair.output == 0 ? 1 : 2;
        QFile::remove(QString::fromStdString(out()));
        auto capture = startCapture();
        if (HasFailure())
            return;
        // Over the back window's uncovered part: its frame lights up just outside its left edge.
        const QPoint over = pair.back.rect.topLeft() + QPoint(200, 30);
        ASSERT_TRUE(session->pointerMove(over.x() - 1, over.y()));
        ASSERT_TRUE(session->pointerMove(over.x(), over.y()));
        const QRect place = session->outputRect(pair.output);
        const QPoint edge =
            (QPoint(pair.back.rect.left() - 1, pair.back.rect.center().y()) - place.topLeft()) * scale;
        EXPECT_TRUE(
            KWinSession::waitFor([&] { return highlightFrame(shown(pair.output).pixelColor(edge)); }, 5000))
            << "no highlight around the window under the pointer: "
            << Pixels::describe(shown(pair.output).pixelColor(edge));
        ASSERT_TRUE(session->pointerButton(true));
        ASSERT_TRUE(session->pointerButton(false));
        ASSERT_TRUE(session->key("Return"));
        const ProcessResult r = waitOrStop(*capture);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The completion came from KWin's own image of the window, which was not blank.
        EXPECT_NE(r.out.find(" F_px=" + std::to_string(pair.back.rect.width() * scale) + "x" +
                             std::to_string(pair.back.rect.height() * scale) + " G_looksBlank=0"),
                  std::string::npos)
            << r.out;
        const QImage exported = QImage(QString::fromStdString(out())).convertToFormat(QImage::Format_RGB32);
        const QImage& expected = uncovered[i];
        ASSERT_EQ(exported.size(), expected.size());
        int wrong = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (exported.pixel(x, y) != expected.pixel(x, y) && wrong++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(wrong, 0) << "the first at " << first.x() << "," << first.y() << ": "
                            << Pixels::describe(exported.pixelColor(first)) << " instead of "
                            << Pixels::describe(expected.pixelColor(first));
        if (HasFailure()) {
            exported.save(QString("/tmp/mirrowen-kwin-pick-%1.png").arg(i));
            expected.save(QString("/tmp/mirrowen-kwin-pick-%1-expected.png").arg(i));
        }
        EXPECT_FALSE(session->scriptLoaded(listScript));
    }
}

TEST_F(KWinPickTest, TheScriptIsGoneAfterEscapeAndAfterAKilledOverlay)
{
    {
        auto capture = startCapture();
        if (HasFailure())
            return;
        // Already while the overlay is up.
        EXPECT_FALSE(session->scriptLoaded(listScript));
        ASSERT_TRUE(session->key("Escape"));
        const ProcessResult r = waitOrStop(*capture);
        EXPECT_EQ(r.exitCode, 10) << r.err;
        EXPECT_FALSE(session->scriptLoaded(listScript));
    }
    {
        auto capture = startCapture();
        if (HasFailure())
            return;
        const int overlay = overlayOf(capture->pid());
        ASSERT_GT(overlay, 0);
        ::kill(overlay, SIGKILL);
        const ProcessResult r = waitOrStop(*capture);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(session->scriptLoaded(listScript));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out())));
    }
}

// A bus that refuses KWin's scripting to everyone: no window list, so a click on a window selects
// the monitor under it, as the hint says.
TEST(KWinPickRefusedTest, WithoutScriptingAClickPicksTheMonitor)
{
    if (!KWinSession::available())
        GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
    KWinSession::Options options;
    options.desktopEntries = {besideCapture("mirrowen-capture.desktop"),
                              besideCapture("mirrowen-shot.desktop")};
    options.windows = {{"Only", QRect(300, 300, 400, 300)}};
    options.denyScripting = true;
    KWinSession session(options);
    ASSERT_TRUE(session.ok()) << session.failure();
    const QColor colour("#c04020");
    auto window = session.showWindow("Only", colour);
    ASSERT_TRUE(window);
    QTemporaryDir runtime, home;
    ASSERT_TRUE(runtime.isValid() && home.isValid());
    ProcessOptions capture = session.options();
    capture.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
    capture.env.push_back({"HOME", home.path().toStdString()});
    capture.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
    const std::string out = home.filePath("out.png").toStdString();
    BackgroundProcess running(MIRROWEN_CAPTURE_BIN, {"--out", out}, capture);
    ASSERT_TRUE(KWinSession::waitFor(
        [&] {
            return Pixels::close(session.screenshot(KWinSession::outputName(0)).pixelColor(500, 450),
                                 Pixels::dimmed(colour));
        },
        15000))
        << "the overlay never showed";
    ASSERT_TRUE(session.pointerMove(500, 450));
    ASSERT_TRUE(session.pointerButton(true));
    ASSERT_TRUE(session.pointerButton(false));
    ASSERT_TRUE(session.key("Return"));
    const ProcessResult r = waitOrStop(running);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(QImage(QString::fromStdString(out)).size(), QSize(1280, 800));
}

} // namespace
